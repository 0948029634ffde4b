import type { ReactNode } from 'react';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ThemeProvider } from '@mui/material/styles';
import { FakeShell } from '../fixtures/fakeShell';
import { stubClipboard } from '../fixtures/stubs';
import { applyLocale } from '../locale';
import { buildTheme } from '../theme';
import { useTrayActionState, type TrayActionState } from './actionState';
import { ConsentCopyAction, DiscardAction, PrivateAction } from './RecordingRows';

let shell: FakeShell;
let consoleError: ReturnType<typeof vi.spyOn>;
let writeText: ReturnType<typeof stubClipboard>;
let state: TrayActionState;

beforeEach(() => {
  vi.useFakeTimers();
  shell = new FakeShell('badge');
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
  writeText = stubClipboard();
  applyLocale('en');
});

afterEach(() => {
  cleanup();
  shell.uninstall();
  consoleError.mockRestore();
  vi.useRealTimers();
});

function Rows({ kind, line = 'This call is recorded.' }: { kind: string | undefined; line?: string | null }) {
  state = useTrayActionState(kind);
  return (
    <>
      <ConsentCopyAction actions={state} line={line} />
      {kind === 'recording' ? <DiscardAction actions={state} /> : null}
      <span data-testid="quit">{String(state.confirmingQuit)}</span>
    </>
  );
}

const themed = (node: ReactNode) => <ThemeProvider theme={buildTheme({ mode: 'light', direction: 'ltr' })}>{node}</ThemeProvider>;
const mount = (kind: string | undefined, line?: string | null) => render(themed(<Rows kind={kind} line={line} />));
const press = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
const flush = () => act(async () => {});
const pass = (ms: number) => act(() => vi.advanceTimersByTime(ms));

describe('copying the consent line', () => {
  it('shows "Copied" with a check for 2,000 ms after a written copy', async () => {
    mount('recording');
    press('Copy consent line');
    await flush();
    expect(writeText).toHaveBeenCalledWith('This call is recorded.');
    expect(screen.getByRole('button', { name: 'Copied' }).querySelector('[data-icon="check"]')).not.toBeNull();
    pass(1999);
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    pass(1);
    expect(screen.getByRole('button', { name: 'Copy consent line' }).querySelector('[data-icon="copy"]')).not.toBeNull();
  });

  it.each([null, ''])('with consent line %j shows "Not available yet" and writes nothing; a second press restarts the time', async (line) => {
    mount('recording', line);
    press('Copy consent line');
    pass(1500);
    press('Not available yet');
    pass(1999);
    expect(screen.getByRole('button', { name: 'Not available yet' })).toBeTruthy();
    pass(1);
    expect(screen.getByRole('button', { name: 'Copy consent line' })).toBeTruthy();
    expect(writeText).not.toHaveBeenCalled();
  });

  it('prefers "Copied" while both flags are set, each flag on its own timer', async () => {
    const { rerender } = mount('recording', null);
    press('Copy consent line');
    pass(1000);
    rerender(themed(<Rows kind="recording" line="Recorded." />));
    press('Not available yet');
    await flush();
    expect(state.copied && state.consentUnavailable).toBe(true);
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    pass(1000);
    expect([state.copied, state.consentUnavailable]).toEqual([true, false]);
    pass(1000);
    expect(screen.getByRole('button', { name: 'Copy consent line' })).toBeTruthy();
  });

  it('logs a failed write and keeps the label', async () => {
    writeText.mockImplementation(() => Promise.reject(new Error('denied')));
    mount('recording');
    press('Copy consent line');
    await flush();
    expect(consoleError).toHaveBeenCalledWith('the consent line could not be copied', expect.any(Error));
    expect(screen.getByRole('button', { name: 'Copy consent line' })).toBeTruthy();
  });

  it('cancels its timers when the view goes away', () => {
    const { unmount } = mount('recording', null);
    press('Copy consent line');
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('the discard question', () => {
  it('replaces the quit question, and "Throw away" sends the command once', () => {
    mount('recording');
    act(() => state.setConfirmingQuit(true));
    press("Don't keep this one");
    expect(screen.getByTestId('quit').textContent).toBe('false');
    expect(screen.getByRole('group', { name: /Throw this recording away\? .* from Movrel,/ })).toBeTruthy();
    press('Throw away');
    expect(shell.calls('discard_recording')).toEqual([{ cmd: 'discard_recording', args: {} }]);
    expect(screen.getByRole('button', { name: "Don't keep this one" })).toBeTruthy();
  });

  it('"Keep" brings the row back without a command', () => {
    mount('recording');
    press("Don't keep this one");
    press('Keep');
    expect(screen.getByRole('button', { name: "Don't keep this one" })).toBeTruthy();
    expect(shell.calls('discard_recording')).toEqual([]);
  });

  // The end of a recording leaves the pause menu as it was; losing focus closes it too.
  it.each([
    ['the recording ends', (r: ReturnType<typeof mount>) => r.rerender(themed(<Rows kind="ready" />)), true],
    ['the window loses focus', () => fireEvent.blur(window), false],
  ])('closes the questions when %s', (_, happen, pauseStaysOpen) => {
    const r = mount('recording');
    act(() => {
      state.setPauseOpen(true);
      state.setConfirmingDiscard(true);
      state.setConfirmingQuit(true);
    });
    act(() => happen(r));
    expect([state.confirmingDiscard, state.confirmingQuit, state.pauseOpen]).toEqual([false, false, pauseStaysOpen]);
    r.rerender(themed(<Rows kind="recording" />));
    expect(screen.getByRole('button', { name: "Don't keep this one" })).toBeTruthy();
  });
});

describe('the private row', () => {
  it.each([
    [false, true, 'Mark private', false],
    [false, false, null, false],
    [true, false, 'Private meeting', true],
    [true, true, 'Private meeting', true],
  ])('private %s, allowed %s: %s', (isPrivate, allowed, label, disabled) => {
    render(themed(<PrivateAction status={{ private: isPrivate }} privateAllowed={allowed} />));
    const rows = screen.queryAllByRole('button');
    if (label === null) {
      expect(rows).toEqual([]);
      return;
    }
    const row = screen.getByRole('button', { name: label }) as HTMLButtonElement;
    expect(row.disabled).toBe(disabled);
    fireEvent.click(row);
    expect(shell.calls('mark_private')).toEqual(disabled ? [] : [{ cmd: 'mark_private', args: {} }]);
  });

  it('carries the hint when explained', () => {
    render(themed(<PrivateAction status={{ private: false }} privateAllowed explained />));
    expect(screen.getByRole('button', { name: 'Mark private' }).getAttribute('aria-describedby')).toBeTruthy();
    expect(screen.getByText('only you see it')).toBeTruthy();
  });
});
