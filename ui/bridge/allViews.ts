// Every view at once, for the tests and the galleries that draw any view in one page; the
// program's windows each load their own (see views.ts).
import { AskPrompt } from '../views/ask/AskPrompt';
import { RecordingBadge } from '../views/badge/RecordingBadge';
import { FirstRunView } from '../views/firstRun/FirstRunView';
import { SettingsWindowView } from '../views/settings/SettingsWindowView';
import { SignInView } from '../views/signIn/SignInView';
import { TrayView } from '../views/tray/TrayView';
import { viewsByLabel } from './views';

Object.assign(viewsByLabel, {
  ask: AskPrompt,
  badge: RecordingBadge,
  'first-run': FirstRunView,
  settings: SettingsWindowView,
  'sign-in': SignInView,
  tray: TrayView,
});
