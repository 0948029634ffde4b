import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { DEFAULT_APPEARANCE } from '../../bridge/hooks';
import { PageFrame } from '../../bridge/PageFrame';
import type { AppSnapshot } from '../../bridge/types';
import { shellPerTest } from '../../fixtures/shellPerTest';
import { readySnapshot } from '../../fixtures/snapshots';
import { nextLine, paneKey, testProblem, type FirstRunFacts } from './firstRun';

const facts = (over: Partial<FirstRunFacts>): FirstRunFacts => ({
  states: {},
  checksInFlight: 0,
  checkingSlowly: false,
  askedCallAudio: false,
  lastAnswer: undefined,
  testPassed: false,
  testRunning: false,
  ...over,
});
const granted = { microphone: 'granted', system_audio: 'granted', accessibility: 'granted' } as const;

describe('the first run rules', () => {
  it.each<[string, Partial<FirstRunFacts>, ReturnType<typeof nextLine>]>([
    ['no answer yet', {}, { key: 'windows.firstRun.next.needMic' }],
    ['microphone denied', { states: { ...granted, microphone: 'denied' } }, { key: 'windows.firstRun.next.needMic' }],
    ['two rows missing', { states: { microphone: 'granted', system_audio: 'denied' } }, { key: 'windows.firstRun.next.notAllowed', list: ['system_audio', 'accessibility'] }],
    [
      'call audio proven by a test, accessibility missing',
      { states: { microphone: 'granted', system_audio: 'denied' }, lastAnswer: { mic: 'working', call: 'working' } },
      { key: 'windows.firstRun.next.notAllowed', list: ['accessibility'] },
    ],
    ['all allowed, test passed', { states: granted, testPassed: true }, { key: 'windows.firstRun.next.allSet' }],
    ['all allowed, test running', { states: granted, testRunning: true }, undefined],
    ['all allowed, no pass yet', { states: granted }, { key: 'windows.firstRun.next.testPending' }],
  ])('footer line: %s', (_, over, line) => {
    expect(nextLine(facts(over))).toEqual(line);
  });

  it.each<[number | undefined, string]>([
    [14, 'paneOld'],
    [13, 'paneOld'],
    [15, 'paneNew'],
    [26, 'paneNew'],
    [0, 'paneNew'],
    [undefined, 'paneNew'],
  ])('macOS %s names the pane %s', (major, pane) => {
    expect(paneKey(major)).toBe(`windows.firstRun.permissions.systemAudio.${pane}`);
  });

  it.each<['mic' | 'call', string, string | undefined, string | undefined]>([
    ['mic', 'working', undefined, undefined],
    ['mic', 'silent', 'micSilent', undefined],
    ['mic', 'zeros_from_start', 'micZeros', 'microphone'],
    ['mic', 'no_buffers', 'micNone', undefined],
    ['call', 'working', undefined, undefined],
    ['call', 'silent', 'callSilent', undefined],
    ['call', 'zeros_from_start', 'callZeros', 'system_audio'],
    ['call', 'no_buffers', 'callNoneMac', undefined],
  ])('%s verdict %s names %s with pane %s', (track, verdict, key, pane) => {
    const problem = testProblem(track, verdict);
    expect(problem?.key).toBe(key && `windows.firstRun.test.${key}`);
    expect(problem?.pane).toBe(pane);
  });
});

const shell = shellPerTest('first-run');

const settle = () => act(async () => {});
const advance = (ms: number) => act(async () => vi.advanceTimersByTime(ms));
const page = (snapshot: AppSnapshot | undefined) => (
  <PageFrame label="first-run" snapshot={snapshot} locale="en" appearance={DEFAULT_APPEARANCE} failed={false} />
);
const rows = (mic: string, call: string, ax = 'granted') => [
  { permission: 'microphone', state: mic },
  { permission: 'system_audio', state: call },
  { permission: 'accessibility', state: ax },
];
const polls = () => shell.calls('permission_states').length;
const row = (kind: string) => document.querySelector(`[data-permission="${kind}"]`) as HTMLElement;
const callLine = () => row('system_audio').querySelector('[data-line]')?.getAttribute('data-line');
const button = (name: string) => screen.getByRole('button', { name });

async function mount(visible: boolean | 'fails', snapshot: AppSnapshot | null = readySnapshot) {
  const view = render(page(snapshot ?? undefined));
  await settle();
  if (visible === 'fails') shell.fail('plugin:window|is_visible', 'no window');
  else shell.answer('plugin:window|is_visible', visible);
  await settle();
  return view;
}

describe('the first-run window', () => {
  it('polls the states only while its window is shown, at once and then every second', async () => {
    shell.always('permission_states', rows('not_determined', 'not_determined'));
    await mount(false);
    await advance(5000);
    expect(polls()).toBe(0);
    act(() => shell.emit('window-visibility', { label: 'first-run', visible: true }));
    await settle();
    expect(polls()).toBe(1);
    await advance(3000);
    expect(polls()).toBe(4);
    act(() => shell.emit('window-visibility', { label: 'tray', visible: false }));
    await advance(1000);
    expect(polls()).toBe(5);
    act(() => shell.emit('window-visibility', { label: 'first-run', visible: false }));
    await advance(5000);
    expect(polls()).toBe(5);
  });

  it('counts the window as shown when its visibility cannot be read', async () => {
    shell.always('permission_states', rows('granted', 'granted'));
    await mount('fails');
    expect(polls()).toBe(1);
  });

  it('shows every row asking before the first answer, with Finish disabled and no account line', async () => {
    await mount(true, null);
    expect(screen.getAllByRole('button', { name: 'Allow' })).toHaveLength(3);
    expect(screen.queryByText(/remove it with the minus/)).toBeNull();
    expect(screen.getByText('Finish is available once Microphone is allowed.')).toBeTruthy();
    expect((button('I understand, finish') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByText(/ · /)).toBeNull();
  });

  it('says a slow call-audio check is slow after 4 seconds, then that no answer came, and tests by itself', async () => {
    shell.always('permission_states', rows('granted', 'not_determined'));
    await mount(true);
    fireEvent.click(row('system_audio').querySelector('button')!);
    expect(shell.calls('request_permission').map((p) => p.args)).toEqual([{ kind: 'system_audio' }]);
    expect((button('Checking') as HTMLButtonElement).disabled).toBe(true);
    await advance(3999);
    expect(callLine()).toBe('asking');
    expect(screen.queryByRole('button', { name: 'Open System Settings' })).toBeNull();
    await advance(1);
    expect(callLine()).toBe('askingSlow');
    expect(row('system_audio').textContent).toContain('under Privacy & Security, Screen & System Audio Recording.');
    expect(button('Open System Settings')).toBeTruthy();
    expect(shell.calls('first_run_test')).toEqual([]);
    await act(async () => shell.answer('request_permission', 'not_determined'));
    expect(callLine()).toBe('noPrompt');
    expect(shell.calls('first_run_test')).toHaveLength(1);
  });

  it('rechecks call audio once when the window comes back after a visit to the system settings', async () => {
    shell.always('permission_states', rows('not_determined', 'denied'));
    shell.always('macos_major', 14);
    await mount(true);
    expect(callLine()).toBe('refused');
    expect(row('system_audio').textContent).toContain('under Privacy & Security.');
    fireEvent.click(button('Open System Settings'));
    expect(shell.calls('open_permission_settings').map((p) => p.args)).toEqual([{ kind: 'system_audio' }]);
    act(() => window.dispatchEvent(new Event('focus')));
    act(() => window.dispatchEvent(new Event('focus')));
    expect(shell.calls('recheck_call_audio')).toHaveLength(1);
  });

  it('sends a denied microphone to the settings and asks again for a denied accessibility', async () => {
    shell.always('permission_states', rows('denied', 'granted', 'denied'));
    await mount(true);
    fireEvent.click(row('microphone').querySelector('button')!);
    fireEvent.click(row('accessibility').querySelectorAll('button')[1]!);
    expect(shell.calls('open_permission_settings').map((p) => p.args)).toEqual([{ kind: 'microphone' }]);
    expect(shell.calls('request_permission').map((p) => p.args)).toEqual([{ kind: 'accessibility' }]);
    const before = polls();
    await act(async () => shell.fail('request_permission', 'not now'));
    expect(polls()).toBe(before + 1);
  });

  it('runs the test once by itself, fills the meters and the progress, and shows each verdict', async () => {
    shell.always('permission_states', rows('granted', 'denied', 'granted'));
    await mount(true);
    expect(shell.calls('first_run_test')).toHaveLength(1);
    await advance(2500);
    expect(document.querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow')).toBe('25');
    for (let i = 1; i <= 15; i += 1) act(() => shell.emit('first-run-levels', { mic: i / 100, call: 0 }));
    const mic = screen.getByRole('meter', { name: 'Your microphone' });
    expect(mic.getAttribute('aria-valuenow')).toBe('15');
    const lit = [...mic.children].map((bar) => bar.getAttribute('data-lit'));
    expect(lit).toEqual([...Array(13)].map((_, i) => String(i + 3 > 5)));
    await act(async () => shell.answer('first_run_test', { mic: 'working', call: 'zeros_from_start' }));
    expect(screen.getByText('Call sound is silent. Allow System audio recording, then test again.')).toBeTruthy();
    fireEvent.click(button('I understand, finish'));
    // A test that heard the call proves the permission even while the system says denied.
    fireEvent.click(button('Test again'));
    expect(screen.getByRole('meter', { name: 'Your microphone' }).getAttribute('aria-valuenow')).toBe('0');
    await act(async () => shell.answer('first_run_test', { mic: 'working', call: 'working' }));
    expect(row('system_audio').textContent).toContain('Allowed');
    expect(screen.getByText('Both tracks work')).toBeTruthy();
    expect(screen.getByText('Everything is set.')).toBeTruthy();
    fireEvent.click(button('I understand, finish'));
    expect(shell.calls('finish_first_run').map((p) => p.args)).toEqual([{ callFailed: true }, { callFailed: false }]);
    act(() => shell.emit('window-visibility', { label: 'first-run', visible: false }));
    act(() => shell.emit('window-visibility', { label: 'first-run', visible: true }));
    await settle();
    expect(shell.calls('first_run_test')).toHaveLength(2);
  });

  it.each([
    ['busy', 'The test could not run. Test again.'],
    ['recording', 'A recording is on. Test again when it ends.'],
  ])('says why a test answered %s did not run', async (failure, text) => {
    shell.always('permission_states', rows('granted', 'granted'));
    await mount(true);
    await act(async () => shell.fail('first_run_test', failure));
    expect(screen.getByRole('alert').textContent).toBe(text);
  });

  it('passes on the microphone alone where the system cannot give call sound', async () => {
    shell.always('permission_states', rows('granted', 'granted'));
    await mount(true, { ...readySnapshot, attention: ['windows_too_old'] });
    await act(async () => shell.answer('first_run_test', { mic: 'working', call: 'no_buffers' }));
    expect(screen.queryByRole('meter', { name: 'Call sound' })).toBeNull();
    expect(screen.getAllByRole('alert').map((a) => a.textContent)).toEqual([
      "This Windows version can't record a call app's sound. Update Windows to record calls.",
    ]);
    expect(screen.getByText('Everything is set.')).toBeTruthy();
  });
});
