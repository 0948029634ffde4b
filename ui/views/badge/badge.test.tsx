import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_APPEARANCE } from '../../bridge/hooks';
import { PageFrame } from '../../bridge/PageFrame';
import type { AppSnapshot, RecordingStatus } from '../../bridge/types';
import { FakeShell } from '../../fixtures/fakeShell';
import { stubClipboard } from '../../fixtures/stubs';
import { readySnapshot, recordingArabicSnapshot } from '../../fixtures/snapshots';

let shell: FakeShell;
let consoleError: ReturnType<typeof vi.spyOn>;
let writeText: ReturnType<typeof stubClipboard>;

beforeEach(() => {
  vi.useFakeTimers();
  shell = new FakeShell('badge');
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
  writeText = stubClipboard();
});

afterEach(() => {
  cleanup();
  shell.uninstall();
  consoleError.mockRestore();
  vi.useRealTimers();
});

const baseStatus = recordingArabicSnapshot.status as RecordingStatus;

function recording(status: Partial<RecordingStatus> = {}, rest: Partial<AppSnapshot> = {}): AppSnapshot {
  return { ...recordingArabicSnapshot, locale: 'en', ...rest, status: { ...baseStatus, ...status } };
}

const page = (snapshot: AppSnapshot | undefined) => (
  <PageFrame label="badge" snapshot={snapshot} locale={snapshot?.locale ?? 'en'} appearance={DEFAULT_APPEARANCE} failed={false} />
);
const button = (name: string) => screen.getByRole('button', { name });
const press = (name: string) => fireEvent.click(button(name));
const menuRows = () =>
  within(screen.getByRole('group', { name: 'More' }))
    .getAllByRole('button')
    .map((b) => b.textContent);
const flush = () => act(async () => {});

describe('the pill', () => {
  it.each([
    [false, 'recording', 'Pause', 'pause_recording'],
    [true, 'paused', 'Resume', 'resume_recording'],
  ])('paused %s shows the %s mark and sends its own commands', (paused, mark, toggle, command) => {
    render(page(recording({ paused, elapsedSec: 3725 })));
    expect(document.querySelector(`[data-mark="${mark}"]`)).not.toBeNull();
    expect(screen.getByText('1:02:05')).toBeTruthy();
    press(toggle);
    press(toggle);
    press('Stop');
    expect(shell.posted.map((p) => [p.cmd, p.args])).toEqual([
      [command, {}],
      [command, {}],
      ['stop_recording', {}],
    ]);
  });

  it('keeps ASCII digits and the hidden title in an Arabic window', () => {
    render(page(recordingArabicSnapshot));
    expect(screen.getByText('1:02:05')).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'جارٍ التسجيل' })).toBeTruthy();
  });

  it.each([undefined, readySnapshot])('is empty without a recording (%#)', (snapshot) => {
    render(page(snapshot));
    expect(screen.queryAllByRole('button')).toEqual([]);
    expect(screen.getByRole('heading', { name: 'Recording' })).toBeTruthy();
  });
});

describe('dragging', () => {
  it('starts from the clock and the mark, never from a button', async () => {
    render(page(recording()));
    for (const name of ['Pause', 'Stop', 'More']) fireEvent.mouseDown(button(name).querySelector('svg')!);
    expect(shell.calls('plugin:window|start_dragging')).toEqual([]);
    fireEvent.mouseDown(screen.getByText('1:02:05'));
    fireEvent.mouseDown(document.querySelector('[data-mark="recording"]')!, { button: 2 });
    expect(shell.calls('plugin:window|start_dragging')).toHaveLength(2);
  });

  it('logs a drag the shell refused', async () => {
    render(page(recording()));
    fireEvent.mouseDown(screen.getByText('1:02:05'));
    shell.fail('plugin:window|start_dragging', 'no');
    await flush();
    expect(consoleError).toHaveBeenCalledWith('the badge could not be dragged', expect.anything());
  });
});

describe('the more menu', () => {
  it.each([
    [{ private: false }, { privateAllowed: true }, ['Mark private', 'Copy consent line', "Don't keep this one"]],
    [{ private: false }, { privateAllowed: false }, ['Copy consent line', "Don't keep this one"]],
    [{ private: true }, { privateAllowed: false }, ['Private meeting', 'Copy consent line', "Don't keep this one"]],
  ])('with status %j and %j holds its rows', (status, rest, rows) => {
    render(page(recording(status, rest)));
    expect(button('More').getAttribute('aria-expanded')).toBe('false');
    press('More');
    expect(button('More').getAttribute('aria-expanded')).toBe('true');
    expect(menuRows()).toEqual(rows);
  });

  it('offers mark private when the snapshot says nothing of it', () => {
    const { privateAllowed: _, ...lacking } = recording();
    render(page(lacking as AppSnapshot));
    press('More');
    press('Mark private');
    expect(shell.calls('mark_private')).toEqual([{ cmd: 'mark_private', args: {} }]);
  });

  it('shows only the discard question while it stands; Keep brings the rows back', () => {
    render(page(recording()));
    press('More');
    press("Don't keep this one");
    expect(menuRows()).toEqual(['Throw away', 'Keep']);
    press('Keep');
    expect(menuRows()).toEqual(['Mark private', 'Copy consent line', "Don't keep this one"]);
    press("Don't keep this one");
    press('Throw away');
    expect(shell.calls('discard_recording')).toHaveLength(1);
  });

  it.each([
    ['the more button', () => press('More')],
    ['Escape', () => fireEvent.keyDown(document.body, { key: 'Escape' })],
  ])('%s closes the menu and drops the question', (_, close) => {
    render(page(recording()));
    press('More');
    press("Don't keep this one");
    close();
    expect(screen.queryByRole('group', { name: 'More' })).toBeNull();
    press('More');
    expect(menuRows()).toEqual(['Mark private', 'Copy consent line', "Don't keep this one"]);
  });

  it('closes when the recording ends; the next recording starts closed', () => {
    const { rerender } = render(page(recording()));
    press('More');
    press("Don't keep this one");
    rerender(page(readySnapshot));
    expect(screen.queryAllByRole('button')).toEqual([]);
    rerender(page(recording()));
    expect(button('More').getAttribute('aria-expanded')).toBe('false');
    press('More');
    expect(menuRows()).toEqual(['Mark private', 'Copy consent line', "Don't keep this one"]);
  });

  it('copies the consent line, or says it is not there yet for 2,000 ms', async () => {
    const { rerender } = render(page(recording({}, { consentLine: null })));
    press('More');
    press('Copy consent line');
    expect(writeText).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1999));
    expect(button('Not available yet')).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    rerender(page(recording({}, { consentLine: 'This call is recorded.' })));
    press('Copy consent line');
    await flush();
    expect(writeText).toHaveBeenCalledWith('This call is recorded.');
    expect(button('Copied')).toBeTruthy();
  });
});
