// The window views drawn through the real page frame against a fixed snapshot, with a stand-in
// shell that records the commands: ?view=badge&state=paused&locale=ar&mode=dark.
import { createRoot } from 'react-dom/client';
import { PageFrame } from '../../bridge/PageFrame';
import type { AppSnapshot, RecordingStatus } from '../../bridge/types';
import { FakeShell } from '../../fixtures/fakeShell';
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
};
const snapshot = { ...(states[params.get('state') ?? 'recording'] ?? readySnapshot), locale };

const shell = new FakeShell(view);
(window as unknown as { __posted: FakeShell['posted'] }).__posted = shell.posted;

applyLocale(locale);
createRoot(document.getElementById('root')!).render(
  <PageFrame label={view} snapshot={snapshot} locale={locale} appearance={{ choice: mode, mode }} failed={false} />,
);
