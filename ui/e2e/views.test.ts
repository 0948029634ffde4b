// The window views in the system's Chromium: screenshots of each state in both languages and
// appearances for people to look at, and the badge's drag, which only a real pointer can show.
import { mkdir } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, type Browser } from './browser';
import { serveGallery, type GalleryServer } from './gallery-server';

const here = import.meta.dirname;
const screenshots = process.env.MOVREL_UI_SCREENSHOTS ?? resolve(here, '../test-results/views');

let served: GalleryServer;
let browser: Browser;

beforeAll(async () => {
  served = await serveGallery('views-gallery');
  browser = await launchBrowser();
  await mkdir(screenshots, { recursive: true });
});

afterAll(async () => {
  await browser?.close();
  await served?.close();
});

const widths = { ask: 360, badge: 184, tray: 340, 'sign-in': 420, 'first-run': 560, settings: 520 } as const;
// The windows' own heights, taller where the content scrolls so that all of it is in the picture.
const heights: { readonly [view: string]: number } = { tray: 560, 'sign-in': 360, 'first-run': 1200, settings: 1900 };

async function open(view: keyof typeof widths, state: string, locale = 'en', mode = 'light') {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: widths[view], height: heights[view] ?? 320 });
  await page.goto(`${served.origin}/?view=${view}&state=${state}&locale=${locale}&mode=${mode}`);
  await page.locator(`[data-window="${view}"] button`).first().waitFor();
  await page.evaluate(() => document.fonts.ready);
  const posted = () => page.evaluate(() => (window as unknown as { __posted: { cmd: string }[] }).__posted.map((p) => p.cmd));
  return { page, posted };
}

describe.each([
  ['en', 'light'],
  ['en', 'dark'],
  ['ar', 'light'],
  ['ar', 'dark'],
] as const)('views in %s, %s', (locale, mode) => {
  it.each([
    ['ask', 'question', []],
    ['ask', 'longApp', []],
    ['badge', 'recording', []],
    ['badge', 'paused', []],
    ['badge', 'recording', ['more']],
    ['badge', 'recording', ['more', 'discard']],
    ['tray', 'ready', []],
    ['tray', 'recording', []],
    ['tray', 'paused', []],
  ] as const)('%s %s after %j', async (view, state, steps) => {
    const { page } = await open(view, state, locale, mode);
    for (const step of steps) {
      const testid = step === 'more' ? 'button[aria-expanded]' : '[role="group"] button:last-child';
      await page.locator(testid).first().click();
    }
    const name = [view, state, ...steps, locale, mode].join('-');
    await page.screenshot({ path: join(screenshots, `${name}.png`), fullPage: true, animations: 'disabled' });
    await page.close();
  });
});

type Step = (page: Page) => Promise<unknown>;
const shellCall = (page: Page, method: string, ...args: unknown[]) =>
  page.evaluate(([m, a]) => {
    const shell = (window as unknown as { __shell: Record<string, (...x: unknown[]) => void> }).__shell;
    shell[m as string]!(...(a as unknown[]));
  }, [method, args] as const);
const click = (name: RegExp): Step => (page) => page.getByRole('button', { name }).first().click();
const levels: Step = async (page) => {
  for (let i = 0; i < 13; i += 1) await shellCall(page, 'emit', 'first-run-levels', { mic: (i % 5) / 5, call: (i % 3) / 4 });
};
const windowStates: [keyof typeof widths, string, string, Step[]][] = [
  ['sign-in', '', 'idle', []],
  ['sign-in', '', 'checking', [(page) => page.keyboard.press('Enter')]],
  [
    'sign-in',
    '',
    'waiting',
    [(page) => page.keyboard.press('Enter'), (page) => shellCall(page, 'emit', 'sign-in-notice', { kind: 'browser_opened' }), (page) => shellCall(page, 'emit', 'sign-in-notice', { kind: 'wrong_state' })],
  ],
  ['sign-in', '', 'failed', [(page) => page.keyboard.press('Enter'), (page) => shellCall(page, 'fail', 'sign_in_start', 'timed_out')]],
  ['first-run', 'start', 'start', []],
  ['first-run', 'testing', 'testing', [levels]],
  ['first-run', 'callSilent', 'callSilent', [levels]],
  ['first-run', 'passed', 'passed', [levels]],
  ['settings', 'linux', 'linux', []],
  ['settings', 'ready', 'ready', [click(/\(3\)/)]],
  ['settings', 'downloading', 'downloading', []],
  ['settings', 'searching', 'searching', []],
  ['settings', 'notLoaded', 'notLoaded', []],
];

describe.each([
  ['en', 'light'],
  ['en', 'dark'],
  ['ar', 'light'],
  ['ar', 'dark'],
] as const)('windows in %s, %s', (locale, mode) => {
  it.each(windowStates)('%s %s as %s', async (view, state, name, steps) => {
    const { page } = await open(view, state, locale, mode);
    for (const step of steps) await step(page);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await page.screenshot({ path: join(screenshots, `${[view, name, locale, mode].join('-')}.png`), animations: 'disabled' });
    await page.close();
  });
});

describe('the settings window in Chromium', () => {
  it('says on this computer that transcription here is not supported, and keeps the rest working', async () => {
    const { page, posted } = await open('settings', 'linux');
    const device = page.getByRole('radio', { name: /^This computer/ });
    expect(await device.isDisabled()).toBe(true);
    expect(await page.locator('[data-note="device"]').textContent()).toBe('Not supported on this computer');
    await page.getByRole('switch', { name: 'Zoom', exact: true }).click();
    await page.getByRole('button', { name: 'Dark' }).click();
    expect((await posted()).filter((c) => ['change_setting', 'set_appearance', 'look_for_models'].includes(c))).toEqual([
      'change_setting',
      'set_appearance',
    ]);
    await page.close();
  });
});

describe('the badge in Chromium', () => {
  it('starts a drag from the clock and the mark, never from a button', async () => {
    const { page, posted } = await open('badge', 'recording');
    for (const button of await page.locator('[data-window="badge"] button').all()) {
      await button.dispatchEvent('mousedown');
    }
    expect((await posted()).filter((c) => c === 'plugin:window|start_dragging')).toEqual([]);
    await page.getByText('1:02:05').dispatchEvent('mousedown');
    await page.locator('[data-mark="recording"]').dispatchEvent('mousedown');
    expect((await posted()).filter((c) => c === 'plugin:window|start_dragging')).toHaveLength(2);
    await page.close();
  });

  it('keeps the closed pill 40 px high and its digits ASCII in Arabic', async () => {
    const { page } = await open('badge', 'recording', 'ar');
    const height = await page.locator('[data-window="badge"] > div').last().evaluate((e) => e.scrollHeight);
    expect(height).toBe(40);
    expect(await page.getByText('1:02:05').count()).toBe(1);
    await page.close();
  });
});
