import type { ComponentType } from 'react';
import type { AppSnapshot } from './types';

export type View = ComponentType<{ snapshot: AppSnapshot | undefined }>;

// Each view is a script of its own: a window loads the page frame and the one view it shows.
const loaders: { readonly [label: string]: (() => Promise<View>) | undefined } = {
  ask: () => import('../views/ask/AskPrompt').then((m) => m.AskPrompt),
  badge: () => import('../views/badge/RecordingBadge').then((m) => m.RecordingBadge),
  'first-run': () => import('../views/firstRun/FirstRunView').then((m) => m.FirstRunView),
  settings: () => import('../views/settings/SettingsWindowView').then((m) => m.SettingsWindowView),
  'sign-in': () => import('../views/signIn/SignInView').then((m) => m.SignInView),
  tray: () => import('../views/tray/TrayView').then((m) => m.TrayView),
};

// From window label to the view that window shows, once loaded; a label without an entry shows
// nothing.
export const viewsByLabel: { [label: string]: View | undefined } = {};

export async function loadView(label: string): Promise<View | undefined> {
  const load = loaders[label];
  if (load && !viewsByLabel[label]) viewsByLabel[label] = await load();
  return viewsByLabel[label];
}
