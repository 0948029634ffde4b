// The window views drawn through the real page frame against a fixed snapshot, with a stand-in
// shell that records the commands and answers the ones a state needs; a test drives the rest
// through window.__shell: ?view=badge&state=paused&locale=ar&mode=dark.
import { createRoot } from 'react-dom/client';
import { PageFrame } from '../../bridge/PageFrame';
import type { AppSnapshot, RecordingStatus } from '../../bridge/types';
import { FakeShell } from '../../fixtures/fakeShell';
import {
  downloadingProcessing,
  readyProcessing,
  searchingProcessing,
  settingsRecord,
  unableProcessing,
} from '../../fixtures/settings';
import { readySnapshot, recordingArabicSnapshot } from '../../fixtures/snapshots';
import { applyLocale, type Locale } from '../../locale';

const params = new URLSearchParams(location.search);
const locale: Locale = params.get('locale') === 'ar' ? 'ar' : 'en';
const mode = params.get('mode') === 'dark' ? 'dark' : 'light';
const view = params.get('view') ?? 'badge';

const recording = recordingArabicSnapshot.status as RecordingStatus;
const states: Record<string, AppSnapshot> = {
  recording: { ...recordingArabicSnapshot, consentLine: 'This call is recorded.' },
  paused: { ...recordingArabicSnapshot, status: { ...recording, paused: true, private: true, elapsedSec: 36000 } },
  question: { ...readySnapshot, ask: { app: 'zoom', appLabel: 'Zoom', title: 'اجتماع الفريق الأسبوعي — Weekly sync with a title long enough to be cut' } },
  longApp: { ...readySnapshot, ask: { app: 'other', appLabel: 'A conferencing tool with a very long name indeed, long enough to wrap', title: null } },
  notLoaded: { ...readySnapshot, attention: ['accessibility_missing'], update: { state: 'checking', version: null } },
};
const snapshot = { ...(states[params.get('state') ?? 'recording'] ?? readySnapshot), locale };

const shell = new FakeShell(view);
(window as unknown as { __posted: FakeShell['posted'] }).__posted = shell.posted;
(window as unknown as { __shell: FakeShell }).__shell = shell;

const permissionRows = (mic: string, call: string, ax: string) => [
  { permission: 'microphone', state: mic },
  { permission: 'system_audio', state: call },
  { permission: 'accessibility', state: ax },
];
// Per window state: the answers the shell gives at once.
const answers: Record<string, Record<string, unknown>> = {
  'first-run/start': { permission_states: permissionRows('not_determined', 'not_determined', 'not_determined') },
  'first-run/testing': { permission_states: permissionRows('granted', 'denied', 'denied') },
  'first-run/callSilent': {
    permission_states: permissionRows('granted', 'granted', 'granted'),
    first_run_test: { mic: 'working', call: 'zeros_from_start' },
  },
  'first-run/passed': {
    permission_states: permissionRows('granted', 'denied', 'granted'),
    first_run_test: { mic: 'working', call: 'working' },
  },
  'settings/linux': { get_processing_view: unableProcessing },
  'settings/ready': { get_processing_view: readyProcessing },
  'settings/downloading': { get_processing_view: downloadingProcessing },
  'settings/searching': { get_processing_view: searchingProcessing },
  'settings/notLoaded': {
    get_settings_view: { ...settingsRecord, known: false, microphone: { ...settingsRecord.microphone, selected: 'gone' } },
    refresh_settings: { ...settingsRecord, known: false, microphone: { ...settingsRecord.microphone, selected: 'gone' } },
    get_processing_view: unableProcessing,
  },
};
const state = params.get('state') ?? '';
shell.always('plugin:window|is_visible', true);
shell.always('macos_major', 15);
shell.always('get_settings_view', settingsRecord);
shell.always('refresh_settings', settingsRecord);
for (const [cmd, value] of Object.entries(answers[`${view}/${state}`] ?? {})) shell.always(cmd, value);

applyLocale(locale);
createRoot(document.getElementById('root')!).render(
  <PageFrame label={view} snapshot={snapshot} locale={locale} appearance={{ choice: mode, mode }} failed={false} />,
);
