import type { ComponentType } from 'react';
import { AskPrompt } from '../views/ask/AskPrompt';
import { RecordingBadge } from '../views/badge/RecordingBadge';
import { FirstRunView } from '../views/firstRun/FirstRunView';
import { SettingsWindowView } from '../views/settings/SettingsWindowView';
import { SignInView } from '../views/signIn/SignInView';
import { TrayView } from '../views/tray/TrayView';
import type { AppSnapshot } from './types';

export type View = ComponentType<{ snapshot: AppSnapshot | undefined }>;

// From window label to the view that window shows; a label without an entry shows nothing.
export const viewsByLabel: { readonly [label: string]: View | undefined } = {
  ask: AskPrompt,
  badge: RecordingBadge,
  'first-run': FirstRunView,
  settings: SettingsWindowView,
  'sign-in': SignInView,
  tray: TrayView,
};
