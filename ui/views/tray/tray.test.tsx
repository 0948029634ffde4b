import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_APPEARANCE } from '../../bridge/hooks';
import { PageFrame } from '../../bridge/PageFrame';
import type { AppSnapshot, RecordingStatus, Status } from '../../bridge/types';
import { FakeShell } from '../../fixtures/fakeShell';
import { readySnapshot, recordingArabicSnapshot } from '../../fixtures/snapshots';
import { stubClipboard, stubResizeObserver } from '../../fixtures/stubs';
import { formatDateTime } from '../../locale';

let shell: FakeShell;
let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers();
  shell = new FakeShell('tray');
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
  stubClipboard();
});

afterEach(() => {
  cleanup();
  shell.uninstall();
  consoleError.mockRestore();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const recordingStatus: RecordingStatus = { ...(recordingArabicSnapshot.status as RecordingStatus) };

function snap(status: Status, rest: Partial<AppSnapshot> = {}): AppSnapshot {
  return { ...readySnapshot, ...rest, status };
}
const rec = (status: Partial<RecordingStatus> = {}, rest: Partial<AppSnapshot> = {}) => snap({ ...recordingStatus, ...status }, rest);

const page = (snapshot: AppSnapshot | undefined) => (
  <PageFrame label="tray" snapshot={snapshot} locale={snapshot?.locale ?? 'en'} appearance={DEFAULT_APPEARANCE} failed={false} />
);
const card = () => document.querySelector('[data-status]') as HTMLElement;
const lines = () => [...card().querySelectorAll('h6, p, span.MuiTypography-root, button')].map((e) => e.textContent);
const button = (name: string | RegExp) => screen.getByRole('button', { name });
const press = (name: string | RegExp) => fireEvent.click(button(name));
const sent = () => shell.posted.filter((p) => !p.cmd.startsWith('plugin:') && p.cmd !== 'fit_tray').map((p) => [p.cmd, p.args]);
const names = (buttons: Element[]) => buttons.map((b) => b.textContent);
const key = (k: string, extra: object = {}) => fireEvent.keyDown(document.body, { key: k, ...extra });

// Application names inside a sentence keep their own direction.
const named = (app: string) => `\u2068${app}\u2069`;

const notes = (over: object) =>
  snap({ kind: 'notes_ready', meetingId: 'm7', title: 'Board', durationMin: 40, url: 'u', review: false, sentTo: null, ...over } as Status);

describe('the status card', () => {
  const until = '2026-12-17T09:00:00Z';
  it.each<[string, AppSnapshot, string[]]>([
    ['signed out', snap({ kind: 'signed_out' }), ['Not signed in', 'Sign in to record meetings.', 'Sign in']],
    ['ready, ask', snap({ kind: 'ready', recordMode: 'ask' }), ['Ready', 'Asks before each call']],
    [
      'ready with a call going unrecorded',
      snap({ kind: 'ready', recordMode: 'manual' }, { callDetected: { app: 'teams', appLabel: 'Teams' } }),
      ['Ready', 'Records only when you press Record', `${named('Teams')} call is on and is not being recorded.`],
    ],
    [
      'paused until a time',
      snap({ kind: 'auto_paused', until }),
      [`Automatic recording paused until ${formatDateTime(until, 'en')}`, 'Turn automatic recording back on'],
    ],
    ['paused without end', snap({ kind: 'auto_paused', until: null }), ['Automatic recording paused', 'Turn automatic recording back on']],
    ['recording in the room, untitled', rec({ appLabel: '', title: null, elapsedSec: 65 }), ['Recording 1:05', 'In person', 'Stop', 'Pause']],
    ['recording with app and title', rec({ elapsedSec: 3725 }), ['Recording 1:02:05', 'Zoom · Weekly sync', 'Stop', 'Pause']],
    [
      'recording paused and muted',
      rec({ paused: true, muted: true, title: '' }),
      ['Paused 1:02:05', 'Zoom', 'Nothing is recorded until it is resumed.', `You are muted in ${named('Zoom')}, so your microphone is silenced.`, 'Stop', 'Resume'],
    ],
    ['recording, mute unreadable', rec({ muted: null, title: null }), ['Recording 1:02:05', 'Zoom', 'Stop', 'Pause']],
    [
      'sending',
      snap({ kind: 'sending', title: '', sent: 1, total: 3 }),
      ['Sending 1 of 3 pieces', 'Untitled meeting', 'Sending goes on in the background, also after this menu closes.'],
    ],
    [
      'notes, 75 min, two destinations',
      notes({ durationMin: 75, sentTo: [{ type: 'email', name: 'x' }, { type: 'webhook', name: 'y' }] }),
      ['Notes ready', 'Board', '1 h 15 min · sent to email and webhook', 'Open notes'],
    ],
    ['notes, 40 min, none sent', notes({ sentTo: [] }), ['Notes ready', 'Board', '40 min', 'Open notes']],
    ['notes, unknown destination named', notes({ sentTo: [{ type: 'crm', name: 'Pipe' }] }), ['Notes ready', 'Board', '40 min · sent to Pipe', 'Open notes']],
    ['notes to review', notes({ review: true, title: '' }), ['Notes ready', 'Untitled meeting', 'Review the notes before they are sent', 'Open notes']],
  ])('%s', (_, snapshot, expected) => {
    render(page(snapshot));
    expect(lines()).toEqual(expected);
  });

  it.each<[AppSnapshot, string, string, object]>([
    [snap({ kind: 'signed_out' }), 'Sign in', 'open_sign_in', {}],
    [snap({ kind: 'auto_paused', until: null }), 'Turn automatic recording back on', 'resume_auto', {}],
    [notes({}), 'Open notes', 'open_website', { path: '/meetings/m7' }],
    [rec(), 'Stop', 'stop_recording', {}],
    [rec(), 'Pause', 'pause_recording', {}],
    [rec({ paused: true }), 'Resume', 'resume_recording', {}],
  ])('%#: %s sends %s', (snapshot, name, command, args) => {
    render(page(snapshot));
    fireEvent.click([...card().querySelectorAll('button')].find((b) => b.textContent === name)!);
    expect(sent()).toEqual([[command, args]]);
  });

  it.each([
    [1, 3, '33'],
    [0, 0, '0'],
    [3, 3, '100'],
  ])('sending %i of %i fills the bar to %s', (s, total, percent) => {
    render(page(snap({ kind: 'sending', title: 't', sent: s, total })));
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe(percent);
  });
});

describe('the layout', () => {
  const buttons = () => names(screen.getAllByRole('button'));
  it.each<[string, AppSnapshot, string[]]>([
    ['signed out', snap({ kind: 'signed_out' }), ['Sign in', 'Check for updates', 'Settings', 'Quit']],
    [
      'ready',
      readySnapshot,
      ['Record nowin the room', 'Pause automatic recording', 'Open website', 'Check for updates', 'Settings', 'Quit'],
    ],
    [
      'paused without end',
      snap({ kind: 'auto_paused', until: null }),
      ['Turn automatic recording back on', 'Record nowin the room', 'Open website', 'Check for updates', 'Settings', 'Quit'],
    ],
    [
      'recording',
      rec(),
      ['Stop', 'Pause', 'Mark privateonly you see it', 'Copy consent line', 'Hide floating badge', "Don't keep this one", 'Open website', 'Settings', 'Quit'],
    ],
  ])('%s shows its rows in order', (_, snapshot, expected) => {
    render(page(snapshot));
    expect(buttons().map((b) => b?.replace(/Up to date.*/, ''))).toEqual(expected);
  });

  it('makes Record now quiet beside Open notes and names the call', () => {
    const { rerender } = render(page(notes({})));
    expect(button(/^Record now\s*in the room$/).className).toMatch(/outlined/);
    rerender(page(snap({ kind: 'ready', recordMode: 'auto' }, { callDetected: { app: 'zoom', appLabel: 'Zoom' } })));
    expect(button(/^Record now\s*\u2068Zoom\u2069 call$/).className).toMatch(/contained/);
    press(/^Record now\s*\u2068Zoom\u2069 call$/);
    expect(sent()).toEqual([['record_now', {}]]);
  });

  it('toggles the badge and marks private while recording', () => {
    const { rerender } = render(page(rec({ badgeVisible: true })));
    press('Hide floating badge');
    rerender(page(rec({ badgeVisible: false })));
    press('Show floating badge');
    press('Mark private');
    expect(sent()).toEqual([
      ['set_badge_visible', { visible: false }],
      ['set_badge_visible', { visible: true }],
      ['mark_private', {}],
    ]);
  });

  it('opens the pause menu, sends the choice and closes it', () => {
    render(page(readySnapshot));
    expect(button('Pause automatic recording').getAttribute('aria-expanded')).toBe('false');
    press('Pause automatic recording');
    expect(button('Pause automatic recording').getAttribute('aria-expanded')).toBe('true');
    expect(document.querySelector('[data-icon="down"]')).not.toBeNull();
    press('Until tomorrow');
    expect(screen.queryByRole('button', { name: 'For 1 hour' })).toBeNull();
    expect(sent()).toEqual([['pause_auto', { until: 'tomorrow' }]]);
  });

  it('offers resume in place of the pause menu while automatic recording is paused', () => {
    render(page(snap({ kind: 'ready', recordMode: 'auto' }, { autoPaused: { until: null } })));
    press('Turn automatic recording back on');
    expect(sent()).toEqual([['resume_auto', {}]]);
  });

  it('closes the discard question when the recording ends', () => {
    const { rerender } = render(page(rec()));
    press("Don't keep this one");
    rerender(page(readySnapshot));
    rerender(page(rec()));
    expect(screen.queryByRole('button', { name: 'Throw away' })).toBeNull();
  });
});

describe('the height report', () => {
  it('reports the content height once per change, from before the first snapshot on', () => {
    const layout = stubResizeObserver();
    let height = 12;
    vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(() => height);
    const { rerender } = render(page(undefined));
    height = 300.2;
    rerender(page(readySnapshot));
    layout();
    layout();
    expect(shell.calls('fit_tray').map((p) => p.args)).toEqual([{ height: 12 }, { height: 301 }]);
  });
});

describe('the keyboard', () => {
  const focused = () => document.activeElement?.textContent;
  it.each<[string, string[], object, string | undefined]>([
    ['ArrowDown from nothing: the first', ['ArrowDown'], {}, 'Record nowin the room'],
    ['ArrowUp from nothing: the last', ['ArrowUp'], {}, 'Quit'],
    ['End then ArrowDown wraps to the first', ['End', 'ArrowDown'], {}, 'Record nowin the room'],
    ['Home then ArrowUp wraps to the last', ['Home', 'ArrowUp'], {}, 'Quit'],
    ['two ArrowDowns: the second', ['ArrowDown', 'ArrowDown'], {}, 'Pause automatic recording'],
    ['End then ArrowUp: the one before', ['End', 'ArrowUp'], {}, 'Settings'],
    ['Meta held: nothing', ['ArrowDown'], { metaKey: true }, undefined],
    ['Alt held: nothing', ['Home'], { altKey: true }, undefined],
  ])('%s', (_, keys, extra, expected) => {
    render(page(readySnapshot));
    for (const k of keys) key(k, extra);
    expect(document.activeElement === document.body ? undefined : focused()?.replace(/Up to date.*/, 'Check for updates')).toBe(expected);
  });

  it('skips disabled rows and plain recent rows, keeps busy ones', () => {
    render(
      page(
        snap({ kind: 'signed_out' }, {
          update: { state: 'checking', version: null },
          recent: [{ id: 'a', title: 'Plain', status: 'ready', url: null }],
          queue: { pieces: 1, bytes: 1, meetings: 1, retryableHeld: 1 },
        }),
      ),
    );
    press('Try again');
    const order: (string | null | undefined)[] = [];
    for (let i = 0; i < 4; i += 1) {
      key('ArrowDown');
      order.push(focused());
    }
    expect(order).toEqual(['Sign in', 'Check for updatesChecking…', 'Settings', 'Quit']);
  });

  it('Escape closes the pause menu and hides the popover; losing focus drops the focus', () => {
    render(page(readySnapshot));
    press('Pause automatic recording');
    key('Escape');
    expect(screen.queryByRole('button', { name: 'For 1 hour' })).toBeNull();
    expect(sent()).toEqual([['hide_tray', {}]]);
    key('Home');
    act(() => {
      window.dispatchEvent(new Event('blur'));
    });
    expect(document.activeElement).toBe(document.body);
  });
});
