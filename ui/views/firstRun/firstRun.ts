// The first-run window's rules, kept apart from the drawing so each can be checked on its own.

export type PermissionKind = 'microphone' | 'system_audio' | 'accessibility';
export type PermState = 'granted' | 'denied' | 'not_determined' | 'unknown';
export type TrackVerdict = 'working' | 'silent' | 'zeros_from_start' | 'no_buffers' | string;

export interface TestAnswer {
  readonly mic: TrackVerdict;
  readonly call: TrackVerdict;
}

export const PERMISSION_POLL_MS = 1000;
export const SLOW_CHECK_MS = 4000;
export const LEVEL_BARS = 13;
export const TEST_LENGTH_MS = 10_000;
export const PROGRESS_TICK_MS = 250;

export const permissionOrder: readonly PermissionKind[] = ['microphone', 'system_audio', 'accessibility'];

export const permissionRows: { readonly [K in PermissionKind]: { readonly subKey: string; readonly icon: string } } = {
  microphone: { subKey: 'microphone', icon: 'mic' },
  system_audio: { subKey: 'systemAudio', icon: 'sound' },
  accessibility: { subKey: 'accessibility', icon: 'micoff' },
};

export const permissionText = (kind: PermissionKind, part: 'name' | 'reason') =>
  `windows.firstRun.permissions.${permissionRows[kind].subKey}.${part}`;

// A list of {permission, state} rows becomes the map of states; anything else is no answer.
export function statesFrom(answer: unknown): Partial<Record<PermissionKind, PermState>> | undefined {
  if (!Array.isArray(answer)) return undefined;
  const states: Partial<Record<PermissionKind, PermState>> = {};
  for (const row of answer as { permission?: unknown; state?: unknown }[]) {
    if (row && typeof row.permission === 'string' && typeof row.state === 'string') {
      states[row.permission as PermissionKind] = row.state as PermState;
    }
  }
  return states;
}

export interface FirstRunFacts {
  readonly states: Partial<Record<PermissionKind, PermState>>;
  readonly checksInFlight: number;
  readonly checkingSlowly: boolean;
  readonly askedCallAudio: boolean;
  readonly lastAnswer: TestAnswer | undefined;
  readonly testPassed: boolean;
  readonly testRunning: boolean;
}

// A test that heard the call sound proves the permission, whatever the system says.
export function callAudioAllowed(f: FirstRunFacts): boolean {
  return f.states.system_audio === 'granted' || f.lastAnswer?.call === 'working';
}

export function allowed(f: FirstRunFacts, kind: PermissionKind): boolean {
  return kind === 'system_audio' ? callAudioAllowed(f) : f.states[kind] === 'granted';
}

export function missing(f: FirstRunFacts): PermissionKind[] {
  return permissionOrder.filter((kind) => !allowed(f, kind));
}

export function readyToTest(f: FirstRunFacts): boolean {
  const call = f.states.system_audio;
  const settled = call === 'granted' || call === 'denied' || (f.checksInFlight === 0 && f.askedCallAudio);
  return f.states.microphone === 'granted' && settled;
}

export function paneKey(macosMajor: number | undefined): string {
  const old = macosMajor !== undefined && macosMajor > 0 && macosMajor < 15;
  return `windows.firstRun.permissions.systemAudio.${old ? 'paneOld' : 'paneNew'}`;
}

export type CallAudioLine = 'asking' | 'askingSlow' | 'refused' | 'noPrompt';

// The line under the call-audio row, and whether it offers the system's settings.
export function callAudioLine(f: FirstRunFacts): { readonly line: CallAudioLine; readonly settings: boolean } | undefined {
  if (callAudioAllowed(f)) return undefined;
  if (f.checksInFlight > 0) return f.checkingSlowly ? { line: 'askingSlow', settings: true } : { line: 'asking', settings: false };
  if (f.states.system_audio === 'denied') return { line: 'refused', settings: true };
  if (f.askedCallAudio) return { line: 'noPrompt', settings: true };
  return undefined;
}

// The footer's line: a key and whether it lists the missing rows; none while a test runs.
export function nextLine(f: FirstRunFacts): { readonly key: string; readonly list?: PermissionKind[] } | undefined {
  if (f.states.microphone !== 'granted') return { key: 'windows.firstRun.next.needMic' };
  const gaps = missing(f);
  if (gaps.length > 0) return { key: 'windows.firstRun.next.notAllowed', list: gaps };
  if (f.testPassed) return { key: 'windows.firstRun.next.allSet' };
  if (f.testRunning) return undefined;
  return { key: 'windows.firstRun.next.testPending' };
}

export function testProblem(
  track: 'mic' | 'call',
  verdict: TrackVerdict,
): { readonly key: string; readonly pane?: PermissionKind } | undefined {
  if (verdict === 'working') return undefined;
  const base = 'windows.firstRun.test.';
  if (track === 'mic') {
    if (verdict === 'silent') return { key: `${base}micSilent` };
    if (verdict === 'zeros_from_start') return { key: `${base}micZeros`, pane: 'microphone' };
    return { key: `${base}micNone` };
  }
  if (verdict === 'silent') return { key: `${base}callSilent` };
  if (verdict === 'zeros_from_start') return { key: `${base}callZeros`, pane: 'system_audio' };
  return { key: `${base}callNoneMac` };
}

export function testPassed(answer: TestAnswer | undefined, windowsTooOld: boolean): boolean {
  return answer?.mic === 'working' && (answer.call === 'working' || windowsTooOld);
}

export function keepLast(levels: readonly number[], level: number): number[] {
  return [...levels, level].slice(-LEVEL_BARS);
}

export function testProgress(elapsedMs: number): number {
  return Math.min(100, (elapsedMs * 100) / TEST_LENGTH_MS);
}
