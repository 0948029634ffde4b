// The records the settings window shows, as the native side answers and sends them.
import type { RecordMode } from '../../bridge/types';

export type KnownApp = 'teams' | 'zoom' | 'webex' | 'slack' | 'browser';
export const knownAppKeys: readonly KnownApp[] = ['teams', 'zoom', 'webex', 'slack', 'browser'];

export interface OtherApp {
  readonly appId: string;
  readonly name: string;
  readonly on: boolean;
}

export interface SettingsRecord {
  readonly known: boolean;
  readonly recordMode: RecordMode;
  readonly knownApps: { readonly [K in KnownApp]: boolean };
  readonly otherApps: readonly OtherApp[];
  readonly microphone: {
    readonly selected: string | null;
    readonly devices: readonly { readonly id: string; readonly name: string; readonly isDefault: boolean }[];
  };
  readonly startAtSignIn: boolean;
  readonly language: 'en' | 'ar';
}

export interface Source {
  readonly app: string | null;
  readonly folder: string;
}

export interface Checking {
  readonly model: string;
  readonly variant: string | null;
  readonly source: Source;
  readonly received: number;
  readonly total: number;
}

export interface FoundModel {
  readonly path: string;
  readonly model: string;
  readonly reason: string | null;
  readonly source?: Source;
}

export interface ModelRow {
  readonly path: string;
  readonly model: string;
  readonly serves: 'arabic_and_english' | 'english';
  readonly bytes: number;
  readonly source: Source | null;
  readonly own: boolean;
  readonly english: boolean;
  readonly arabic: boolean;
  readonly check: 'owed' | 'running' | 'passed';
}

export type LanguageRoute =
  | { readonly kind: 'model' | 'checking'; readonly model: string; readonly own: boolean; readonly source: Source | null }
  | { readonly kind: 'downloading'; readonly received: number; readonly total: number }
  | { readonly kind: 'server' }
  | { readonly kind: 'not_expected' };

export type SearchView =
  | { readonly kind: 'never' }
  | { readonly kind: 'looking'; readonly everywhere: boolean; readonly checking: Checking | null }
  | {
      readonly kind: 'done';
      readonly everywhere: boolean;
      readonly usable: readonly FoundModel[];
      readonly unusable: readonly FoundModel[];
      readonly denied: readonly string[];
      readonly stopped: boolean;
    };

export type ProcessingState =
  | { readonly kind: 'unable'; readonly reason: string }
  | { readonly kind: 'workspace_off' | 'available' | 'testing' | 'ready' }
  | { readonly kind: 'downloading'; readonly received: number; readonly total: number };

export type WorkView =
  | { readonly kind: 'idle' }
  | { readonly kind: 'transcribing'; readonly percent: number; readonly waiting: number }
  | { readonly kind: 'paused_for_recording' | 'sending'; readonly waiting: number };

export interface ProcessingRecord {
  readonly choice: 'server' | 'device';
  readonly state: ProcessingState;
  readonly work: WorkView;
  readonly problem: string | null;
  readonly modelBytes: number;
  readonly modelPresent: boolean;
  readonly found: object | null;
  readonly problemModel: { readonly source: Source } | null;
  readonly search: SearchView;
  readonly asksFirst: boolean;
  readonly checking: Checking | null;
  readonly models: readonly ModelRow[];
  readonly routes: { readonly english: LanguageRoute; readonly arabic: LanguageRoute };
}

export const isBlocked = (v: ProcessingRecord) => v.state.kind === 'unable' || v.state.kind === 'workspace_off';
export const isBusy = (v: ProcessingRecord) => v.state.kind === 'downloading' || v.state.kind === 'testing';
