import type { UpdateKind } from '../bridge/types';

// Always ASCII digits: the clock reads the same in both languages.
export function formatElapsed(totalSeconds: number): string {
  const hours = Math.floor(totalSeconds / 3600);
  const minutes = Math.floor((totalSeconds % 3600) / 60);
  const seconds = totalSeconds % 60;
  const two = (n: number) => String(n).padStart(2, '0');
  return hours > 0 ? `${hours}:${two(minutes)}:${two(seconds)}` : `${minutes}:${two(seconds)}`;
}

const NO_CHECK: ReadonlySet<UpdateKind> = new Set(['checking', 'downloading', 'installing', 'updates_off']);

export function updateCheckAllowed(state: UpdateKind): boolean {
  return !NO_CHECK.has(state);
}

export function updateChecking(state: UpdateKind): boolean {
  return state === 'checking';
}
