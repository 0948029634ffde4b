// The window views in the system's Chromium, each at its window's real size from the program's
// own window records: nothing may overflow the window and a footer stays whole inside it, in
// both languages and appearances. Screenshots of each state are left for people to look at; the
// scrolling windows get an extra tall picture with all of their content.
import { readFileSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, type Browser } from './browser';
import { serveGallery, type GalleryServer } from './gallery-server';
import { servedPagesDir } from './server';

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

type View = 'ask' | 'badge' | 'tray' | 'sign-in' | 'first-run' | 'settings';
interface WindowRecord {
  readonly label: string;
  readonly width: number;
  readonly height: number;
}
const records = JSON.parse(readFileSync(join(servedPagesDir(), 'windows.json'), 'utf8')) as WindowRecord[];
const recordOf = (view: View) => records.find((r) => r.label === view)!;
// The windows the native side fits to their content: the page's command and the height it allows.
const fitted: { readonly [view: string]: readonly [string, number, number] } = {
  tray: ['fit_tray', 120, 560],
  ask: ['fit_ask', 96, 320],
  badge: ['fit_badge', 40, 220],
};
const withFooter: readonly View[] = ['first-run', 'settings'];

type Posted = { cmd: string; args: Record<string, unknown> }[];
const postedOf = (page: Page) => page.evaluate(() => (window as unknown as { __posted: Posted }).__posted.map((p) => ({ ...p })));
const frames = (page: Page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

// A fitted window takes the height its page last asked for, within the native side's bounds.
async function fitWindow(page: Page, view: View) {
  const fit = fitted[view];
  if (!fit) return;
  const [command, min, max] = fit;
  const asked = (await postedOf(page)).filter((p) => p.cmd === command).at(-1)?.args.height;
  if (typeof asked !== 'number') return;
  await page.setViewportSize({ width: recordOf(view).width, height: Math.min(max, Math.max(min, asked)) });
  await frames(page);
}

async function open(view: View, state: string, locale = 'en', mode = 'light') {
  const page = await browser.context.newPage();
  const { width, height } = recordOf(view);
  await page.setViewportSize({ width, height });
  await page.goto(`${served.origin}/?view=${view}&state=${state}&locale=${locale}&mode=${mode}`);
  await page.locator(`[data-window="${view}"] button`).first().waitFor();
  await page.evaluate(() => document.fonts.ready);
  await fitWindow(page, view);
  const posted = async () => (await postedOf(page)).map((p) => p.cmd);
  return { page, posted };
}

// What sticks out of the window: the page itself, the footer or one of its controls.
function outside(page: Page) {
  return page.evaluate(() => {
    const { innerWidth: w, innerHeight: h } = window;
    const out: string[] = [];
    const root = document.scrollingElement!;
    if (root.scrollWidth > w) out.push(`the page is ${root.scrollWidth} px wide`);
    if (root.scrollHeight > h) out.push(`the page is ${root.scrollHeight} px high`);
    const footer = document.querySelector('footer');
    for (const e of footer ? [footer, ...footer.querySelectorAll('button')] : []) {
      const r = e.getBoundingClientRect();
      if (r.top < 0 || r.left < 0 || r.bottom > h + 0.5 || r.right > w + 0.5) {
        out.push(`${e.tagName} "${e.textContent}" at ${r.left},${r.top}..${r.right},${r.bottom}`);
      }
    }
    return { out, footer: footer !== null };
  });
}

async function expectInside(page: Page, view: View) {
  const { out, footer } = await outside(page);
  expect(out).toEqual([]);
  expect(footer).toBe(withFooter.includes(view));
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
    await fitWindow(page, view);
    await expectInside(page, view);
    const name = [view, state, ...steps, locale, mode].join('-');
    await page.screenshot({ path: join(screenshots, `${name}.png`), animations: 'disabled' });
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
const windowStates: [View, string, string, Step[]][] = [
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
    await frames(page);
    await expectInside(page, view);
    const picture = [view, name, locale, mode].join('-');
    await page.screenshot({ path: join(screenshots, `${picture}.png`), animations: 'disabled' });
    if (withFooter.includes(view)) {
      await page.setViewportSize({ width: recordOf(view).width, height: 1900 });
      await frames(page);
      await page.screenshot({ path: join(screenshots, `${picture}-tall.png`), animations: 'disabled' });
    }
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

describe('the sign-in window in Chromium', () => {
  it.each<[string, Step[]]>([
    ['checking', [(page) => page.keyboard.press('Enter')]],
    ['waiting', [(page) => page.keyboard.press('Enter'), (page) => shellCall(page, 'emit', 'sign-in-notice', { kind: 'browser_opened' })]],
  ])('shows a moving bar half the column wide while %s', async (phase, steps) => {
    const { page } = await open('sign-in', '');
    for (const step of steps) await step(page);
    const column = page.locator(`[data-phase="${phase}"]`);
    const bar = column.locator('> .MuiLinearProgress-root');
    const [outer, inner] = [await column.boundingBox(), await bar.boundingBox()];
    expect(inner!.width).toBeCloseTo(outer!.width / 2, 0);
    expect(inner!.height).toBe(4);
    expect(await bar.evaluate((e) => e.getAnimations({ subtree: true }).length)).toBeGreaterThan(0);
    await page.close();
  });
});

describe.each([
  ['light', 'rgb(181, 67, 42)', 'rgb(94, 99, 119)'],
  ['dark', 'rgb(255, 153, 119)', 'rgb(154, 160, 181)'],
])('controls in Chromium, %s', (mode, accentInk, inkMuted) => {
  it('draws keyboard focus as the outline alone on every stop of the settings window', async () => {
    const { page } = await open('settings', 'ready', 'en', mode);
    const seen: string[] = [];
    for (let stop = 0; stop < 24; stop += 1) {
      await page.keyboard.press('Tab');
      await frames(page);
      const focus = await page.evaluate(() => {
        const e = document.querySelector('.Mui-focusVisible');
        if (!e) return undefined;
        const s = getComputedStyle(e);
        const kinds = ['Radio', 'Switch', 'ToggleButton', 'IconButton', 'Button'];
        return { name: kinds.find((k) => e.closest(`.Mui${k}-root`)), outline: `${s.outlineWidth} ${s.outlineStyle} ${s.outlineColor}`, ripples: e.querySelectorAll('.MuiTouchRipple-child').length };
      });
      if (!focus) continue;
      seen.push(focus.name ?? '');
      expect(focus).toEqual({ name: focus.name, outline: `2px solid ${accentInk}`, ripples: 0 });
    }
    expect(seen).toEqual(expect.arrayContaining(['Radio', 'Switch', 'ToggleButton', 'Button']));
    await page.close();
  });

  it('draws the checked record mode in the disabled colour while the settings are not loaded', async () => {
    const { page } = await open('settings', 'notLoaded', 'en', mode);
    const colour = await page.getByRole('radio', { name: /^Automatically/ }).evaluate((input) => getComputedStyle(input.closest('.MuiRadio-root')!).color);
    expect(colour).toBe(inkMuted);
    await page.close();
  });
});

describe.each(['en', 'ar'])('badge tooltips in %s', (locale) => {
  const tooltipsOf = async (page: Page, menu: boolean) => {
    const misses: string[] = [];
    await page.mouse.move(0, 0);
    await page.getByRole('tooltip').waitFor({ state: 'detached' });
    for (const button of await page.locator('[data-window="badge"] button[aria-label]').all()) {
      if (menu && (await button.evaluate((b) => b.closest('[role="group"]') !== null))) continue;
      await button.hover();
      const tip = page.getByRole('tooltip');
      await tip.waitFor();
      await frames(page);
      const found = await tip.evaluate((t) => {
        const r = t.querySelector('.MuiTooltip-tooltip')!.getBoundingClientRect();
        const group = document.querySelector('[role="group"]')?.getBoundingClientRect();
        const inside = r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
        const covers = group !== undefined && r.bottom > group.top && r.top < group.bottom && r.right > group.left && r.left < group.right;
        return { inside, covers, text: t.textContent };
      });
      if (!found.inside || found.covers) misses.push(JSON.stringify(found));
      await page.mouse.move(0, 0);
      await tip.waitFor({ state: 'detached' });
    }
    return misses;
  };

  it('fit the closed pill and the open menu without covering it', async () => {
    const { page } = await open('badge', 'recording', locale);
    expect(await tooltipsOf(page, false)).toEqual([]);
    await page.locator('button[aria-expanded]').click();
    await fitWindow(page, 'badge');
    expect(await tooltipsOf(page, true)).toEqual([]);
    await page.close();
  });
});
