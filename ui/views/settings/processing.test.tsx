import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { PageFrame } from '../../bridge/PageFrame';
import { shellPerTest } from '../../fixtures/shellPerTest';
import {
  downloadingProcessing,
  foundEnglishModel,
  ownModel,
  readyProcessing,
  searchingProcessing,
  settingsRecord,
  unableProcessing,
} from '../../fixtures/settings';
import { readySnapshot } from '../../fixtures/snapshots';
import { applyLocale } from '../../locale';
import { announcedPercent, englishPick, modelSizeText, modelSourceText, routeCardText } from './processingText';
import type { LanguageRoute, ModelRow, ProcessingRecord } from './records';

const t = (key: string, values?: Record<string, unknown>) => applyLocale('en').t(key, values);
const model = (model: string, own: boolean, app: string | null = null, kind: 'model' | 'checking' = 'model'): LanguageRoute => ({
  kind,
  model,
  own,
  source: app ? { app, folder: '/x' } : null,
});

describe('texts of the on-device section', () => {
  it.each<[string, LanguageRoute, LanguageRoute, string]>([
    ['one own model for both', model('Large v3', true), model('Large v3', true), "Ready for English and Arabic, with Movrel's model."],
    [
      'downloading English, Arabic on the server',
      { kind: 'downloading', received: 42, total: 100 },
      { kind: 'server' },
      "Getting ready. English calls use Movrel's model once it is downloaded (42%). Until then they go to Movrel's server. Arabic calls go to Movrel's server.",
    ],
    ['both on the server', { kind: 'server' }, { kind: 'server' }, "Getting ready. English and Arabic calls go to Movrel's server."],
    ['nothing expected', { kind: 'not_expected' }, { kind: 'not_expected' }, 'Getting ready.'],
    [
      'a found English model, Arabic checking',
      model('Base', false, 'Other Notes'),
      model('Large', true, null, 'checking'),
      "Ready. English calls use \u2068Base\u2069 (from \u2068Other Notes\u2069). Arabic calls use Movrel's model once its short check on this computer ends.",
    ],
    [
      'one found model checking for both, sources apart',
      model('Base', false, null, 'checking'),
      model('Base', false, 'Other', 'checking'),
      'Getting ready. English and Arabic calls use \u2068Base\u2069 once its short check on this computer ends.',
    ],
    ['the same name, one own', model('Base', false), model('Base', true), "Ready. English calls use \u2068Base\u2069. Arabic calls use Movrel's model."],
  ])('status card: %s', (_, english, arabic, text) => {
    expect(routeCardText(t, { english, arabic })).toBe(text);
  });

  it.each([
    [950_000_000, '950 MB'],
    [400_000, '1 MB'],
    [1_624_555_275, '1.6 GB'],
    [1_000_000_000, '1.0 GB'],
  ])('%i bytes read %s', (bytes, text) => {
    expect(modelSizeText(t, bytes)).toBe(text);
  });

  it.each([
    [0, 0],
    [24, 0],
    [25, 25],
    [99, 75],
    [100, 100],
  ])('%i %% is announced as %i %%', (percent, announced) => {
    expect(announcedPercent(percent)).toBe(announced);
  });

  it('names where a found model comes from', () => {
    expect(modelSourceText(t, { app: 'Other Notes', folder: '/x' })).toBe('from \u2068Other Notes\u2069');
    expect(modelSourceText(t, { app: null, folder: '~/models' })).toBe('found in \u2068~/models\u2069');
  });

  const both = (over: Partial<ModelRow>): ModelRow => ({ ...ownModel, english: false, ...over });
  it.each<[string, ModelRow, { path: string | null } | undefined]>([
    ['own model for both languages', both({}), { path: null }],
    ['English-only model', foundEnglishModel, { path: foundEnglishModel.path }],
    ['found model for both, used for Arabic', both({ own: false, path: '/f' }), { path: null }],
    ['found model for both, not used for Arabic', both({ own: false, arabic: false, path: '/f' }), undefined],
    ['the model already used for English', both({ english: true }), undefined],
  ])('choosing the %s for English sends %j', (_, row, pick) => {
    expect(englishPick([row], row.path)).toEqual(pick);
  });
});

const shell = shellPerTest('settings');

const settle = () => act(async () => {});

async function mount(view: ProcessingRecord, visible = true) {
  shell.always('get_settings_view', settingsRecord);
  shell.always('refresh_settings', settingsRecord);
  render(<PageFrame label="settings" snapshot={readySnapshot} locale="en" appearance={{ choice: 'system', mode: 'light' }} failed={false} />);
  await settle();
  await act(async () => shell.answer('get_processing_view', view));
  await act(async () => shell.answer('plugin:window|is_visible', visible));
}

const section = () => document.querySelector('[data-setting="processing"]') as HTMLElement;
const marked = (value: string) => section().querySelector(`[data-processing="${value}"]`);
const radio = (name: RegExp) => screen.getByRole('radio', { name }) as HTMLInputElement;
const alertText = () => section().querySelector('[role="alert"]')?.textContent ?? null;
const button = (name: string | RegExp) => screen.getByRole('button', { name });

describe('the on-device transcription section', () => {
  it('shows honestly that this computer cannot transcribe, offers nothing more and looks for nothing', async () => {
    await mount(unableProcessing);
    const device = radio(/^This computer/);
    expect(device.disabled).toBe(true);
    expect(section().querySelector('[data-note="device"]')?.textContent).toBe('Not supported on this computer');
    expect(radio(/^Movrel's server/).checked).toBe(true);
    for (const block of ['card', 'models', 'found', 'own-copy']) expect(marked(block)).toBeNull();
    act(() => shell.emit('window-visibility', { label: 'settings', visible: true }));
    expect(shell.calls('look_for_models')).toEqual([]);
  });

  it('is empty while the transcriber is unavailable, and follows the events', async () => {
    shell.always('get_settings_view', settingsRecord);
    render(<PageFrame label="settings" snapshot={readySnapshot} locale="en" appearance={{ choice: 'system', mode: 'light' }} failed={false} />);
    await settle();
    await act(async () => shell.fail('get_processing_view', 'transcription_unavailable'));
    expect(section()).toBeNull();
    expect(console.error).toHaveBeenCalledWith('get_processing_view failed', 'transcription_unavailable');
    act(() => shell.emit('processing', readyProcessing));
    expect(marked('card')?.textContent).toBe("Ready for English and Arabic, with Movrel's model.");
  });

  it('looks for models quickly each time the window is shown', async () => {
    await mount(readyProcessing, false);
    expect(shell.calls('look_for_models')).toEqual([]);
    act(() => shell.emit('window-visibility', { label: 'settings', visible: true }));
    act(() => shell.emit('window-visibility', { label: 'tray', visible: true }));
    act(() => shell.emit('window-visibility', { label: 'settings', visible: true }));
    expect(shell.calls('look_for_models').map((p) => p.args)).toEqual([{ everywhere: false }, { everywhere: false }]);
  });

  it('sends a choice only when it differs', async () => {
    await mount(readyProcessing);
    fireEvent.click(radio(/^This computer/));
    expect(shell.calls('choose_processing')).toEqual([]);
    fireEvent.click(radio(/^Movrel's server/));
    expect(shell.calls('choose_processing').map((p) => p.args)).toEqual([{ choice: 'server' }]);
  });

  it('follows a download with its percentage, announcing it in quarters', async () => {
    await mount({ ...downloadingProcessing, state: { kind: 'downloading', received: 0, total: 0 } });
    expect(marked('downloading')?.textContent).toContain('Downloading the speech model (0%)');
    act(() => shell.emit('processing', { ...downloadingProcessing, state: { kind: 'downloading', received: 490, total: 1000 } }));
    expect(marked('downloading')?.querySelector('p, span')?.textContent).toBe('Downloading the speech model (49%)');
    expect(marked('downloading')?.querySelector('[role="status"]')?.textContent).toBe('Downloading the speech model (25%)');
    act(() => shell.emit('processing', { ...downloadingProcessing, state: { kind: 'downloading', received: 2000, total: 1000 } }));
    expect(screen.getByRole('progressbar', { name: 'Download of the speech model' }).getAttribute('aria-valuenow')).toBe('100');
    expect(marked('work')?.textContent).toBe('Transcribing on this computer: 37%');
    expect(marked('found')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Remove' })).toBeNull();
    fireEvent.click(button('Cancel'));
    await act(async () => shell.fail('cancel_model_download', 'transcription_unavailable'));
    expect(alertText()).toBe('Could not save. Try again.');
  });

  it('shows its own message for a refused English model until the next action', async () => {
    await mount(readyProcessing);
    fireEvent.click(radio(/^Base \(English\)/));
    expect(shell.calls('pick_english_model').map((p) => p.args)).toEqual([{ path: foundEnglishModel.path }]);
    await act(async () => shell.fail('pick_english_model', 'too_slow'));
    expect(alertText()).toBe('That model is too slow on this computer.');
    fireEvent.click(button('Remove'));
    expect(alertText()).toBeNull();
    await act(async () => shell.fail('remove_model', 'permission denied'));
    expect(alertText()).toBe('Could not save. Try again.');
  });

  it.each<[string, Partial<ProcessingRecord>, string, string | null]>([
    [
      'a found model too slow, own copy not here',
      { problem: 'found_too_slow', modelPresent: false },
      "The model from \u2068Other Notes\u2069 is too slow on this computer; Movrel's own copy is faster.",
      "Download Movrel's own copy (1.1 GB)",
    ],
    ['a found model gone, own copy here', { problem: 'found_gone', modelPresent: true }, 'The model from \u2068Other Notes\u2069 is no longer on this computer.', "Use Movrel's own copy"],
    [
      'reading refused where the system asks first',
      { problem: 'found_not_allowed', asksFirst: true },
      'macOS did not allow Movrel to read the model from \u2068Other Notes\u2069. Access can be given in System Settings, Privacy & Security, Files and Folders.',
      null,
    ],
    ['reading refused elsewhere', { problem: 'found_not_allowed', asksFirst: false }, 'This computer did not allow Movrel to read the model from \u2068Other Notes\u2069.', null],
  ])('problem: %s', async (_, over, text, ownCopy) => {
    await mount({ ...readyProcessing, problemModel: { source: { app: 'Other Notes', folder: '/x' } }, ...over });
    expect(alertText()).toBe(text);
    expect(marked('own-copy')?.textContent ?? null).toBe(ownCopy);
    if (ownCopy) {
      fireEvent.click(button(ownCopy));
      expect(shell.calls('choose_processing').map((p) => p.args)).toEqual([{ choice: 'device' }]);
    }
  });

  it('lists the models, with the English choice only where a row can serve it', async () => {
    const bothNotArabic: ModelRow = { ...ownModel, path: '/g', model: 'Found both', own: false, arabic: false, english: false, source: { app: null, folder: '~/m' } };
    await mount({ ...readyProcessing, models: [...readyProcessing.models, bothNotArabic] });
    const rows = [...section().querySelectorAll('[data-model-row]')];
    expect(rows.map((r) => [r.getAttribute('data-model-row'), r.querySelector('input[type="radio"]') !== null])).toEqual([
      ['Large v3', true],
      ['Base (English)', true],
      ['Found both', false],
    ]);
    expect(rows.map((r) => r.querySelector('[data-model="detail"]')?.textContent)).toEqual([
      '1.6 GB · Movrel',
      '148 MB · from \u2068Other Notes\u2069',
      '1.6 GB · found in \u2068~/m\u2069',
    ]);
    expect(radio(/^Large v3/).checked).toBe(true);
  });
});

describe('the model search panel', () => {
  it.each([
    [30, '25%', '25%'],
    [119, '99%', '75%'],
  ])('a check at %i of 120 shows %s and announces %s', async (received, shown, announced) => {
    const search = searchingProcessing.search as { kind: 'looking'; everywhere: boolean; checking: NonNullable<ProcessingRecord['checking']> };
    await mount({ ...searchingProcessing, search: { ...search, checking: { ...search.checking, received } } });
    const check = marked('found')!.querySelector('[data-found="checking"]')!;
    expect(check.querySelector('p, span')?.textContent).toBe(`Checking \u2068Medium\u2069 (\u2068q5\u2069, found in \u2068~/models\u2069): ${shown}`);
    expect(check.querySelector('[role="status"]')?.textContent).toContain(`: ${announced}`);
    expect((button('Look for models on this computer') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(button('Stop'));
    expect(shell.calls('cancel_model_search')).toHaveLength(1);
  });

  it('lists the unusable models on demand, the folders it could not read, and searches everywhere', async () => {
    await mount(readyProcessing);
    const others = button('Other models found (3)');
    expect(others.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(others);
    expect(screen.getAllByRole('listitem').map((i) => i.textContent)).toEqual(['TinyToo small', 'TurboTurbo: Core ML only', "BrokenCan't be read"]);
    fireEvent.click(others);
    expect(screen.queryAllByRole('listitem')).toEqual([]);
    expect(section().querySelector('[data-found="denied"]')?.textContent).toBe(
      'macOS did not allow reading \u2068~/Documents\u2069 and \u2068~/Downloads\u2069. Access can be given in System Settings, Privacy & Security, Files and Folders.',
    );
    fireEvent.click(button('Look for models on this computer'));
    expect(shell.calls('look_for_models').map((p) => p.args).at(-1)).toEqual({ everywhere: true });
  });

  it.each<[boolean, boolean, string | null]>([
    [true, false, 'none'],
    [true, true, 'stopped'],
    [false, false, null],
  ])('a finished search (everywhere %s, stopped %s) that found nothing leaves note %s', async (everywhere, stopped, note) => {
    await mount({ ...readyProcessing, models: [], search: { kind: 'done', everywhere, usable: [], unusable: [], denied: [], stopped } });
    const notes = [...section().querySelectorAll('[data-found="none"], [data-found="stopped"]')].map((n) => n.getAttribute('data-found'));
    expect(notes).toEqual(note ? [note] : []);
  });
});

describe('answers and events that cross on the way', () => {
  const looking: ProcessingRecord = { ...readyProcessing, search: { kind: 'looking', everywhere: false, checking: null } };
  const lookingShown = () => screen.queryByText('Looking for speech models on this computer') !== null;

  it.each<[string, (() => void)[]]>([
    [
      'the search ends before the answer to its start arrives',
      [() => shell.emit('processing', looking), () => shell.emit('processing', readyProcessing), () => shell.answer('look_for_models', looking)],
    ],
    ['the answer arrives before the search ends', [() => shell.answer('look_for_models', looking), () => shell.emit('processing', readyProcessing)]],
  ])('the finished search stays when %s', async (_, steps) => {
    await mount(readyProcessing);
    expect(shell.waiting('look_for_models')).toBe(1);
    for (const step of steps) await act(async () => step());
    expect(lookingShown()).toBe(false);
  });

  it.each([
    ['in the order sent', [0, 1]],
    ['the later first', [1, 0]],
  ])('of two answers the one sent later stays, %s', async (_, order) => {
    await mount(readyProcessing);
    fireEvent.click(radio(/^Movrel's server/));
    const answers = [() => shell.answer('look_for_models', readyProcessing), () => shell.answer('choose_processing', { ...readyProcessing, choice: 'server' })];
    for (const i of order) await act(async () => answers[i]!());
    expect(radio(/^Movrel's server/).checked).toBe(true);
  });

  it('keeps an event that came before the first load, and still looks for models', async () => {
    shell.always('get_settings_view', settingsRecord);
    render(<PageFrame label="settings" snapshot={readySnapshot} locale="en" appearance={{ choice: 'system', mode: 'light' }} failed={false} />);
    await settle();
    act(() => shell.emit('processing', readyProcessing));
    await act(async () => shell.answer('get_processing_view', looking));
    await act(async () => shell.answer('plugin:window|is_visible', true));
    expect(lookingShown()).toBe(false);
    expect(shell.calls('look_for_models').map((p) => p.args)).toEqual([{ everywhere: false }]);
  });
});
