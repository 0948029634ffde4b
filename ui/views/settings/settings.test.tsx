import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { PageFrame } from '../../bridge/PageFrame';
import type { AppearanceChoice, AppSnapshot } from '../../bridge/types';
import { shellPerTest } from '../../fixtures/shellPerTest';
import { settingsRecord } from '../../fixtures/settings';
import { readySnapshot } from '../../fixtures/snapshots';
import type { SettingsRecord } from './records';

const shell = shellPerTest('settings');

const settle = () => act(async () => {});
const page = (snapshot: AppSnapshot | undefined, choice: AppearanceChoice = 'system') => (
  <PageFrame label="settings" snapshot={snapshot} locale="en" appearance={{ choice, mode: 'light' }} failed={false} />
);

async function mount(record: SettingsRecord = settingsRecord, snapshot: AppSnapshot | null = readySnapshot) {
  const view = render(page(snapshot ?? undefined));
  await settle();
  await act(async () => shell.answer('get_settings_view', record));
  return view;
}

const switchOf = (name: string) => screen.getByRole('switch', { name }) as HTMLInputElement;
const radio = (name: string) => screen.getByRole('radio', { name: new RegExp(`^${name}`) }) as HTMLInputElement;
const toggle = (name: string) => screen.getByRole('button', { name });
const saveFailed = () => screen.queryByText('Could not save. Try again.') !== null;
const changes = () => shell.calls('change_setting').map((p) => p.args.change);

async function chooseMic(name: string) {
  fireEvent.mouseDown(screen.getByRole('combobox', { name: 'Microphone' }));
  fireEvent.click(within(screen.getByRole('listbox')).getByRole('option', { name }));
  await settle();
}

describe('the settings window', () => {
  it('shows nothing but its title before the first record', async () => {
    render(page(readySnapshot));
    await settle();
    expect(shell.calls('get_settings_view')).toHaveLength(1);
    expect(shell.calls('refresh_settings')).toHaveLength(1);
    expect(screen.getByRole('heading', { name: 'Movrel settings' })).toBeTruthy();
    expect(document.querySelector('[data-setting]')).toBeNull();
  });

  it('refreshes on every focus of the window', async () => {
    await mount();
    for (let i = 0; i < 3; i += 1) act(() => window.dispatchEvent(new Event('focus')));
    expect(shell.calls('refresh_settings')).toHaveLength(4);
  });

  it('drops a load answer sent before the latest change started, and keeps one sent after it', async () => {
    await mount();
    fireEvent.click(switchOf('Zoom'));
    await act(async () => shell.answer('change_setting', { ...settingsRecord, knownApps: { ...settingsRecord.knownApps, zoom: false } }));
    // The refresh sent at mount answers late with the record from before the change.
    await act(async () => shell.answer('refresh_settings', settingsRecord));
    expect(switchOf('Zoom').checked).toBe(false);
    act(() => window.dispatchEvent(new Event('focus')));
    await act(async () => shell.answer('refresh_settings', { ...settingsRecord, recordMode: 'manual', knownApps: { ...settingsRecord.knownApps, zoom: false } }));
    expect(radio('Only when I press Record').checked).toBe(true);
  });

  it.each([
    ['in the order sent', [0, 1]],
    ['the later first', [1, 0]],
  ])('keeps both of two quick changes when their answers arrive %s', async (_, order) => {
    await mount();
    fireEvent.click(switchOf('Zoom'));
    fireEvent.click(switchOf('Slack'));
    const apps = settingsRecord.knownApps;
    const answers = [{ ...settingsRecord, knownApps: { ...apps, zoom: false } }, { ...settingsRecord, knownApps: { ...apps, zoom: false, slack: false } }];
    for (const i of order) await act(async () => shell.answer('change_setting', answers[i], i === 0 ? 0 : shell.waiting('change_setting') - 1));
    expect([switchOf('Zoom').checked, switchOf('Slack').checked]).toEqual([false, false]);
  });

  it.each<[string, () => Promise<void> | void, () => boolean, string, unknown]>([
    ['record mode', () => void fireEvent.click(radio('Ask me first')), () => radio('Automatically').checked, 'change_setting', { change: { kind: 'record_mode', mode: 'ask' } }],
    ['known app', () => void fireEvent.click(switchOf('Zoom')), () => switchOf('Zoom').checked, 'change_setting', { change: { kind: 'known_app', app: 'zoom', on: false } }],
    [
      'other app',
      () => void fireEvent.click(switchOf('Other: Meetly')),
      () => !switchOf('Other: Meetly').checked && switchOf('Other: Huddle').checked,
      'change_setting',
      { change: { kind: 'other_app', appId: 'com.example.meetly', name: 'Meetly', on: true } },
    ],
    ['language', () => void fireEvent.click(toggle('العربية')), () => toggle('English').getAttribute('aria-pressed') === 'true', 'change_setting', { change: { kind: 'language', language: 'ar' } }],
    ['microphone', () => chooseMic('USB Headset'), () => screen.getByRole('combobox', { name: 'Microphone' }).textContent === 'System default', 'set_mic_device', { deviceId: 'mic-2' }],
    ['start at sign-in', () => void fireEvent.click(switchOf('Start at sign-in')), () => switchOf('Start at sign-in').checked, 'set_start_at_sign_in', { on: false }],
  ])('shows a %s change at once and takes it back when refused', async (_, act1, shownAsBefore, command, args) => {
    await mount();
    await act1();
    expect(shell.calls(command).map((p) => p.args)).toEqual([args]);
    expect(shownAsBefore()).toBe(false);
    await act(async () => shell.fail(command, 'not_permitted'));
    expect(shownAsBefore()).toBe(true);
    expect(saveFailed()).toBe(true);
    expect(console.error).toHaveBeenCalledWith('a setting was not saved', 'not_permitted');
  });

  it('undoes only the refused one of two quick changes, and clears the message at the next change', async () => {
    await mount();
    fireEvent.click(switchOf('Zoom'));
    fireEvent.click(radio('Ask me first'));
    await act(async () => shell.fail('change_setting', 'network', 0));
    expect(switchOf('Zoom').checked).toBe(true);
    expect(radio('Ask me first').checked).toBe(true);
    expect(saveFailed()).toBe(true);
    fireEvent.click(switchOf('Slack'));
    expect(saveFailed()).toBe(false);
    // Pressing the language already shown sends nothing.
    fireEvent.click(toggle('English'));
    expect(changes()).toHaveLength(3);
  });

  it('keeps the workspace controls off until the settings are loaded, and the computer\'s own on', async () => {
    await mount({ ...settingsRecord, known: false });
    expect(screen.getByText(/could not be loaded yet/)).toBeTruthy();
    expect([radio('Automatically'), radio('Ask me first'), radio('Only when I press Record')].every((r) => r.disabled)).toBe(true);
    expect(screen.getAllByRole('switch').filter((s) => !(s as HTMLInputElement).disabled).map((s) => s.getAttribute('aria-label'))).toEqual([
      'Start at sign-in',
    ]);
    expect((toggle('English') as HTMLButtonElement).disabled).toBe(true);
    expect((toggle('Dark') as HTMLButtonElement).disabled).toBe(false);
    expect(screen.getByRole('combobox', { name: 'Microphone' }).getAttribute('aria-disabled')).toBeNull();
  });

  it('keeps a missing microphone chosen and offers the system default', async () => {
    await mount({ ...settingsRecord, microphone: { ...settingsRecord.microphone, selected: 'gone' } });
    expect(screen.getByText(/chosen microphone is not connected/)).toBeTruthy();
    expect(screen.getByRole('combobox', { name: 'Microphone' }).textContent).toBe('Not connected');
    await chooseMic('System default');
    expect(shell.calls('set_mic_device').map((p) => p.args)).toEqual([{ deviceId: null }]);
    await act(async () => shell.answer('set_mic_device', null));
    expect(screen.queryByText(/chosen microphone is not connected/)).toBeNull();
  });

  it('sends a new appearance, shows it until the page follows, and takes it back when refused', async () => {
    const view = await mount();
    fireEvent.click(toggle('System'));
    expect(shell.calls('set_appearance')).toEqual([]);
    fireEvent.click(toggle('Dark'));
    expect(toggle('Dark').getAttribute('aria-pressed')).toBe('true');
    view.rerender(page(readySnapshot, 'dark'));
    await act(async () => shell.answer('set_appearance', null));
    view.rerender(page(readySnapshot, 'dark'));
    fireEvent.click(toggle('Light'));
    await act(async () => shell.fail('set_appearance', 'disk full'));
    expect(toggle('Dark').getAttribute('aria-pressed')).toBe('true');
    expect(saveFailed()).toBe(true);
    expect(shell.calls('set_appearance').map((p) => p.args)).toEqual([{ appearance: 'dark' }, { appearance: 'light' }]);
  });

  it.each<[string, AppSnapshot | null, string, 'off' | 'busy' | 'on']>([
    ['no snapshot', null, 'Up to date. Updates install by themselves.', 'off'],
    ['up to date with a version', readySnapshot, 'Up to date (\u20681.0.8\u2069). Updates install by themselves.', 'on'],
    ['checking', { ...readySnapshot, update: { state: 'checking', version: null } }, 'Checking for updates…', 'busy'],
    ['installing', { ...readySnapshot, update: { state: 'installing', version: '1.0.9' } }, 'Installing the update. The app restarts by itself.', 'off'],
    ['failed', { ...readySnapshot, update: { state: 'failed', version: null } }, 'The update could not be installed. It will try again.', 'on'],
  ])('update line and button with %s', async (_, snapshot, line, button) => {
    await mount(settingsRecord, snapshot);
    expect(document.getElementById('settings-update-line')?.textContent).toBe(line);
    const check = toggle('Check for updates') as HTMLButtonElement;
    expect(check.disabled).toBe(button === 'off');
    expect(check.getAttribute('aria-busy')).toBe(button === 'busy' ? 'true' : null);
    fireEvent.click(check);
    expect(shell.calls('check_for_updates')).toHaveLength(button === 'on' ? 1 : 0);
    expect(screen.queryByText(/^Version /)?.textContent ?? null).toEqual(snapshot ? expect.stringMatching(/^Version 1\.0\.8 \(.+\)$/) : null);
  });
});
