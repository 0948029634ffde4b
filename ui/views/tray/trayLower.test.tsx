import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_APPEARANCE } from '../../bridge/hooks';
import { PageFrame } from '../../bridge/PageFrame';
import type { AppSnapshot, RecentRow, RecordingStatus, UpdateKind } from '../../bridge/types';
import { FakeShell } from '../../fixtures/fakeShell';
import { readySnapshot, recordingArabicSnapshot } from '../../fixtures/snapshots';

let shell: FakeShell;

beforeEach(() => {
  vi.useFakeTimers();
  shell = new FakeShell('tray');
});

afterEach(() => {
  cleanup();
  shell.uninstall();
  vi.useRealTimers();
});

const with_ = (rest: Partial<AppSnapshot>): AppSnapshot => ({ ...readySnapshot, ...rest });
const recording = (rest: Partial<AppSnapshot> = {}) => with_({ status: recordingArabicSnapshot.status as RecordingStatus, ...rest });
const page = (snapshot: AppSnapshot) => (
  <PageFrame label="tray" snapshot={snapshot} locale={snapshot.locale} appearance={DEFAULT_APPEARANCE} failed={false} />
);
const statusLines = () => screen.queryAllByRole('status').filter((e) => e.querySelector('[data-icon="alert"]'));
const sent = () => shell.posted.filter((p) => !p.cmd.startsWith('plugin:') && p.cmd !== 'fit_tray').map((p) => [p.cmd, p.args]);
const press = (name: string | RegExp) => fireEvent.click(screen.getByRole('button', { name }));

describe('the attention block', () => {
  const GIB = 1_073_741_824;
  it.each<[string, Partial<AppSnapshot>, string, [string, object] | null]>([
    ['call_audio_denied', {}, 'Call sound is not being recorded. Allow System audio recording.', ['open_permission_settings', { kind: 'system_audio' }]],
    ['mic_denied', {}, 'Your microphone is not allowed.', ['open_permission_settings', { kind: 'microphone' }]],
    ['first_run_pending', {}, 'Finish setting up Movrel', ['open_first_run', {}]],
    ['accessibility_missing', {}, "Accessibility isn't working for Movrel, so it can't tell your meetings apart. If it's already on, remove Movrel with the minus (−) button and add it again.", ['open_permission_settings', { kind: 'accessibility' }]],
    ['mute_needs_accessibility', {}, "Mute can't be read. Allow Accessibility so side talk is not recorded.", ['open_permission_settings', { kind: 'accessibility' }]],
    ['mute_unreadable', {}, "Movrel couldn't see this call's mute button, so anything you said while muted was recorded too.", null],
    ['signed_out_remote', {}, 'Signed out. Recordings wait on this computer until you sign in.', null],
    ['held_for_other_account', { attentionDetail: { otherAccount: 'ops@example.com', gaveUp: [] } }, 'Some recordings wait for ops@example.com. Sign in as that account to send them.', null],
    ['held_for_other_account', {}, 'Some recordings wait for . Sign in as that account to send them.', null],
    ['app_outdated', {}, 'Update Movrel to keep sending recordings.', null],
    ['queue_near_cap', { queue: { pieces: 1, bytes: 300_000, meetings: 1, retryableHeld: 0 } }, 'Recordings waiting to be sent use 1 MB. Connect to the internet to send them.', null],
    ['queue_near_cap', { queue: { pieces: 1, bytes: 1.5 * GIB, meetings: 1, retryableHeld: 0 } }, 'Recordings waiting to be sent use 1.5 GB. Connect to the internet to send them.', null],
    ['queue_full', {}, 'No space for new recordings until the waiting ones are sent.', null],
    ['workspace_inactive', {}, 'Your workspace is inactive. Recordings wait on this computer.', null],
    ['windows_too_old', {}, "This Windows version can't record a call app's sound. Update Windows to record calls.", null],
    ['channel_gave_up', { attentionDetail: { otherAccount: null, gaveUp: ['mic', 'call'] } }, 'Your microphone and The call sound stopped recording. Switch the sound output or reconnect the headset.', null],
    ['mic_fallback', {}, 'The microphone you chose is not connected. Recording with the default microphone until it is.', ['open_settings', {}]],
    ['low_disk', {}, 'Not enough free disk space to record. Free some space.', null],
    ['recording_failed', {}, 'Recording stopped because of an error. Start it again from the menu.', null],
    ['recorder_down', {}, 'Recording stopped working. Restart Movrel to record again.', null],
  ])('%s: its text and its button (%#)', (code, rest, text, command) => {
    render(page(with_({ attention: [code], ...rest })));
    const line = statusLines()[0]!;
    expect(line.textContent?.startsWith(text)).toBe(true);
    const buttons = within(line).queryAllByRole('button');
    if (command === null) {
      expect(buttons).toEqual([]);
      return;
    }
    expect(buttons.map((b) => b.textContent)).toEqual([command[0] === 'open_permission_settings' ? 'Fix' : 'Open']);
    fireEvent.click(buttons[0]!);
    expect(sent()).toEqual([command]);
  });

  it('lists the codes in the snapshot order and draws nothing without codes or held items', () => {
    const { rerender } = render(page(with_({ attention: ['low_disk', 'mic_denied'] })));
    expect(statusLines().map((l) => l.textContent?.slice(0, 12))).toEqual(['Not enough f', 'Your microph']);
    rerender(page(readySnapshot));
    expect(statusLines()).toEqual([]);
  });

  it('retries held recordings at most once per 2,000 ms and stops its timer on unmount', () => {
    const held = with_({ queue: { pieces: 2, bytes: 10, meetings: 1, retryableHeld: 2 } });
    const { unmount } = render(page(held));
    expect(statusLines()[0]?.textContent).toBe('Some recordings could not be sent yet.Try again');
    press('Try again');
    fireEvent.click(screen.getByRole('button', { name: 'Trying…' }));
    act(() => vi.advanceTimersByTime(1999));
    expect(screen.getByRole('button', { name: 'Trying…' })).toHaveProperty('disabled', true);
    act(() => vi.advanceTimersByTime(1));
    press('Try again');
    expect(sent()).toEqual([['retry_held', {}], ['retry_held', {}]]);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('the recent meetings', () => {
  const row = (over: Partial<RecentRow>): RecentRow => ({ id: 'm1', title: 'Plan', status: 'ready', url: 'https://x/m1', ...over });
  it.each<[Partial<RecentRow>, string, string]>([
    [{ status: 'recording' }, 'info', 'Recording'],
    [{ status: 'uploading' }, 'info', 'Uploading'],
    [{ status: 'uploading_local' }, 'info', 'Uploading'],
    [{ status: 'processing' }, 'info', 'Processing'],
    [{ status: 'processing', waitingAhead: 0 }, 'info', 'Next in line'],
    [{ status: 'processing', waitingAhead: 3 }, 'info', 'Waiting, 3 ahead'],
    [{ status: 'ready', waitingAhead: 3 }, 'ok', 'Ready'],
    [{ status: 'needs_review' }, 'warn', 'Needs review'],
    [{ status: 'failed' }, 'bad', 'Failed'],
  ])('%j: chip %s "%s"', (over, tone, text) => {
    render(page(with_({ recent: [row(over)] })));
    const chip = document.querySelector('section [data-tone]')!;
    expect([chip.getAttribute('data-tone'), chip.textContent]).toEqual([tone, text]);
  });

  it('opens the meeting path for rows with a page; plain rows are no buttons', () => {
    render(page(with_({ recent: [row({ id: 'a1', title: '' }), row({ id: 'b2', title: 'Offline', url: null })] })));
    const section = screen.getByRole('region', { name: 'Last meetings' });
    const buttons = within(section).getAllByRole('button');
    expect(buttons.map((b) => b.textContent)).toEqual(['Untitled meetingReady']);
    fireEvent.click(buttons[0]!);
    fireEvent.click(within(section).getByText('Offline'));
    expect(sent()).toEqual([['open_website', { path: '/meetings/a1' }]]);
  });
});

describe('the update row', () => {
  const row = () => screen.getByRole('button', { name: 'Check for updates' });
  it.each<[UpdateKind, string | null, string, 'on' | 'busy' | 'off']>([
    ['checking', null, 'Checking…', 'busy'],
    ['up_to_date', '1.0.8', 'Up to date (\u20681.0.8\u2069)', 'on'],
    ['up_to_date', null, '', 'on'],
    ['downloading', '1.1.0', 'Downloading \u20681.1.0\u2069…', 'off'],
    ['ready_after_call', '1.1.0', '\u20681.1.0\u2069 installs when your call ends', 'on'],
    ['installing', '1.1.0', 'Installing \u20681.1.0\u2069…', 'off'],
    ['failed', '1.1.0', "Couldn't install \u20681.1.0\u2069", 'on'],
    ['check_failed', null, "Couldn't check. Try again later.", 'on'],
    ['updates_off', null, 'Updates are off in this build', 'off'],
  ])('%s (%s): hint "%s", %s', (state, version, hint, mode) => {
    render(page(with_({ update: { state, version } })));
    expect(screen.getAllByRole('status').at(-1)?.textContent).toBe(hint);
    expect(row().hasAttribute('disabled')).toBe(mode === 'off');
    expect(row().getAttribute('aria-busy')).toBe(mode === 'busy' ? 'true' : null);
    fireEvent.click(row());
    expect(sent()).toEqual(mode === 'on' ? [['check_for_updates', {}]] : []);
  });
});

describe('the footer', () => {
  it('quits at once when not recording and opens the website and settings', () => {
    render(page(readySnapshot));
    press('Open website');
    press('Settings');
    press('Quit');
    expect(sent()).toEqual([['open_website', { path: '/' }], ['open_settings', {}], ['quit', {}]]);
  });

  it('asks first while recording; the question and the discard question exclude each other', () => {
    const { rerender } = render(page(recording()));
    expect(screen.queryByRole('button', { name: 'Check for updates' })).toBeNull();
    press("Don't keep this one");
    press('Quit');
    expect(screen.queryByRole('button', { name: 'Throw away' })).toBeNull();
    expect(document.activeElement?.textContent).toBe('Keep recording');
    press('Keep recording');
    press('Quit');
    press('Stop and quit');
    expect(sent()).toEqual([['quit', {}]]);
    press('Quit');
    rerender(page(readySnapshot));
    expect(screen.queryByRole('button', { name: 'Stop and quit' })).toBeNull();
  });
});
