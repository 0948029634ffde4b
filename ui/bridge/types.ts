import type { Locale } from '../locale';

export type WindowLabel = 'tray' | 'sign-in' | 'first-run' | 'settings' | 'ask' | 'badge';
export const WINDOW_LABELS: readonly WindowLabel[] = ['tray', 'sign-in', 'first-run', 'settings', 'ask', 'badge'];

export type CallApp = 'teams' | 'zoom' | 'webex' | 'meet' | 'slack' | 'other' | 'in_person' | 'unknown';
export type RecordMode = 'auto' | 'ask' | 'manual';
export type UpdateKind =
  | 'up_to_date'
  | 'checking'
  | 'check_failed'
  | 'updates_off'
  | 'downloading'
  | 'ready_after_call'
  | 'installing'
  | 'failed';

export interface RecordingStatus {
  readonly kind: 'recording';
  readonly elapsedSec: number;
  readonly app: CallApp;
  readonly appLabel: string;
  readonly title: string | null;
  readonly muted: boolean | null;
  readonly paused: boolean;
  readonly private: boolean;
  readonly badgeVisible: boolean;
}

export interface SentToLine {
  readonly type: 'ams' | 'email' | 'webhook';
  readonly name: string;
}

export type Status =
  | RecordingStatus
  | { readonly kind: 'signed_out' }
  | { readonly kind: 'ready'; readonly recordMode: RecordMode }
  | { readonly kind: 'auto_paused'; readonly until: string | null }
  | { readonly kind: 'sending'; readonly title: string; readonly sent: number; readonly total: number }
  | {
      readonly kind: 'notes_ready';
      readonly meetingId: string;
      readonly title: string;
      readonly durationMin: number;
      readonly url: string;
      readonly review: boolean;
      readonly sentTo: readonly SentToLine[] | null;
    };

export type RowStatus = 'recording' | 'uploading' | 'uploading_local' | 'processing' | 'ready' | 'needs_review' | 'failed';

export interface RecentRow {
  readonly id: string;
  readonly title: string;
  readonly status: RowStatus;
  readonly url: string | null;
  readonly waitingAhead?: number;
}

export interface AppSnapshot {
  readonly platform: 'mac' | 'windows';
  readonly locale: Locale;
  readonly appVersion: string;
  readonly privateAllowed: boolean;
  readonly consentLine: string | null;
  readonly account: { readonly name: string; readonly email: string; readonly workspaceName: string } | null;
  readonly status: Status;
  readonly attention: readonly string[];
  readonly attentionDetail: { readonly otherAccount: string | null; readonly gaveUp: readonly ('mic' | 'call')[] };
  readonly autoPaused: { readonly until: string | null } | null;
  readonly callDetected: { readonly app: CallApp; readonly appLabel: string } | null;
  readonly ask: { readonly app: CallApp; readonly appLabel: string; readonly title: string | null } | null;
  readonly recent: readonly RecentRow[];
  readonly queue: { readonly pieces: number; readonly bytes: number; readonly meetings: number; readonly retryableHeld: number };
  readonly update: { readonly state: UpdateKind; readonly version: string | null };
}

// The settings window's record of the device transcriber; its views read the fields they show.
export interface ProcessingView {
  readonly choice: 'server' | 'device';
  readonly [field: string]: unknown;
}

export type AppearanceChoice = 'system' | 'light' | 'dark';
export type AppearanceMode = 'light' | 'dark';
export const APPEARANCE_CHOICES: readonly AppearanceChoice[] = ['system', 'light', 'dark'];

export interface Appearance {
  readonly choice: AppearanceChoice;
  readonly mode: AppearanceMode;
}
