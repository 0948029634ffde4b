import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { PageRoot } from '../../bridge/PageFrame';
import type { AppSnapshot, RecordingStatus } from '../../bridge/types';
import { FakeShell } from '../../fixtures/fakeShell';
import { readySnapshot, recordingArabicSnapshot } from '../../fixtures/snapshots';

// Every icon drawn, by name: the rows and buttons of the popover all carry one.
const drawn = vi.hoisted(() => [] as string[]);
vi.mock('../../components/Icon', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../components/Icon')>();
  return { ...real, Icon: (props: Parameters<typeof real.Icon>[0]) => (drawn.push(props.name), real.Icon(props)) };
});

let shell: FakeShell;
let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  shell = new FakeShell('tray');
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  shell.uninstall();
  consoleError.mockRestore();
});

const recording = (over: Partial<RecordingStatus> = {}): AppSnapshot => ({
  ...readySnapshot,
  recent: [{ id: 'm1', title: 'Board', status: 'ready', url: null }],
  status: { ...(recordingArabicSnapshot.status as RecordingStatus), ...over },
});

// Each event arrives as freshly parsed text, as from the shell.
async function emit(snapshot: AppSnapshot) {
  drawn.length = 0;
  shell.emit('snapshot', JSON.parse(JSON.stringify(snapshot)));
  await act(async () => {});
}

it('draws only the running time again when a new second is all that changed', async () => {
  render(<PageRoot label="tray" initialLocale="en" />);
  await emit(recording({ elapsedSec: 65 }));
  expect(drawn).toContain('stop');
  expect(drawn.length).toBeGreaterThan(4);

  await emit(recording({ elapsedSec: 66 }));
  expect(screen.getByText('Recording 1:06')).toBeTruthy();
  expect(drawn).toEqual([]);

  await emit(recording({ elapsedSec: 66 }));
  expect(drawn).toEqual([]);

  // Anything else that changes is drawn as before.
  await emit(recording({ elapsedSec: 67, paused: true }));
  expect(screen.getByText('Paused 1:07')).toBeTruthy();
  expect(drawn).toContain('play');
  expect(screen.getByRole('button', { name: /Resume/ })).toBeTruthy();
  await emit(recording({ elapsedSec: 68, paused: true, badgeVisible: false }));
  expect(screen.getByRole('button', { name: /Show/ })).toBeTruthy();
});
