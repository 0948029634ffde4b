// The shared components in the system's Chromium, in both languages and both appearances:
// computed styles where the design gives numbers, mirroring, focus and reduced motion. The
// screenshots are for people to look at; nothing compares pixels.
import { mkdir } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, type Browser } from './browser';
import { serveGallery, type GalleryServer } from './gallery-server';

const here = import.meta.dirname;
const screenshots = process.env.MOVREL_UI_SCREENSHOTS ?? resolve(here, '../test-results/gallery');

let served: GalleryServer;
let browser: Browser;

beforeAll(async () => {
  served = await serveGallery();
  browser = await launchBrowser();
  await mkdir(screenshots, { recursive: true });
});

afterAll(async () => {
  await browser?.close();
  await served?.close();
});

async function open(locale: 'en' | 'ar', mode: 'light' | 'dark', reducedMotion: 'reduce' | 'no-preference' = 'no-preference') {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 420, height: 720 });
  const violations: string[] = [];
  page.on('console', (message) => {
    if (/Content Security Policy/.test(message.text())) violations.push(message.text());
  });
  await page.emulateMedia({ reducedMotion });
  await page.goto(`${served.origin}/?locale=${locale}&mode=${mode}`);
  await page.getByTestId('gallery').waitFor();
  await page.evaluate(() => document.fonts.ready);
  return { page, violations };
}

function style(page: Page, selector: string, ...properties: string[]) {
  return page.locator(selector).first().evaluate(
    (element, names) => names.map((name) => getComputedStyle(element).getPropertyValue(name)),
    properties,
  );
}

async function box(page: Page, selector: string) {
  const found = await page.locator(selector).first().boundingBox();
  if (!found) throw new Error(`${selector} is not drawn`);
  return found;
}

describe.each([
  ['en', 'light'],
  ['en', 'dark'],
  ['ar', 'light'],
  ['ar', 'dark'],
] as const)('gallery in %s, %s', (locale, mode) => {
  it('draws the components as designed', async () => {
    const { page, violations } = await open(locale, mode);
    try {
      expect(await page.evaluate(() => [document.documentElement.dir, document.documentElement.lang])).toEqual([
        locale === 'ar' ? 'rtl' : 'ltr',
        locale,
      ]);
      expect(await style(page, 'html', 'color-scheme')).toEqual([mode]);
      expect(await style(page, 'body', 'background-color')).toEqual([mode === 'dark' ? 'rgb(16, 19, 31)' : 'rgb(255, 255, 255)']);

      expect(await style(page, '[data-tone="ok"]', 'height', 'padding-left', 'border-top-left-radius', 'font-size', 'font-weight')).toEqual([
        '20px',
        '8px',
        '6px',
        '12px',
        '600',
      ]);
      expect(await style(page, '[data-tone="recording"]', 'background-color')).toEqual(
        await style(page, '[data-tone="bad"]', 'background-color'),
      );
      const row = '[data-testid="rows"] > button';
      expect(await style(page, row, 'min-height', 'border-top-left-radius', 'font-size')).toEqual(['32px', '8px', '13px']);
      expect(await style(page, 'button.MuiButton-root', 'height', 'padding-left', 'padding-right')).toEqual(['36px', '14px', '14px']);
      expect((await box(page, '[data-icon="pause"]')).width).toBe(16);
      expect((await box(page, '[data-icon="mic"]')).width).toBe(20);
      expect(await style(page, '[data-mark="recording"]', 'width', 'border-top-left-radius')).toEqual(['14px', '50%']);

      // The no answer holds the keyboard focus and draws the focus outline.
      expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('no');
      const accentInk = mode === 'dark' ? 'rgb(255, 153, 119)' : 'rgb(181, 67, 42)';
      expect(await style(page, ':focus', 'outline-style', 'outline-width', 'outline-color', 'outline-offset')).toEqual([
        'solid',
        '2px',
        accentInk,
        '2px',
      ]);
      await page.screenshot({ path: join(screenshots, `${locale}-${mode}.png`), fullPage: true, animations: 'disabled' });
      await page.keyboard.press('Enter');
      expect(await page.getByTestId('answer').textContent()).toBe('no');

      // Mirroring: the leading icon and the checked knob sit at the inline start and end.
      const rowBox = await box(page, row);
      const leading = await box(page, `${row} [data-icon="pause"]`);
      const rtl = locale === 'ar';
      expect(leading.x + leading.width / 2 > rowBox.x + rowBox.width / 2).toBe(rtl);
      const knob = await box(page, '.MuiSwitch-thumb');
      const track = await box(page, '.MuiSwitch-track');
      expect(knob.x + knob.width / 2 < track.x + track.width / 2).toBe(rtl);
      // Chevrons carry no direction.
      for (const name of ['right', 'down']) {
        expect(await style(page, `[data-testid="rows"] [data-icon="${name}"]`, 'transform')).toEqual(['none']);
      }
      const logo = page.getByTestId('logo');
      await expect.poll(() => logo.evaluate((img: HTMLImageElement) => img.complete)).toBe(true);
      expect(await logo.evaluate((img: HTMLImageElement) => [img.naturalWidth, img.naturalHeight, img.alt])).toEqual([128, 128, '']);
      expect(await logo.getAttribute('src')).toMatch(/^\/assets\/128x128-[\w-]{8}\.png$/);
      const fonts = await page.evaluate(() => getComputedStyle(document.querySelector('h1')!).fontFamily);
      expect(fonts.startsWith(rtl ? '"IBM Plex Sans Arabic"' : 'Inter')).toBe(true);
      expect(await style(page, '.MuiButton-root', 'transition-duration')).not.toEqual(['0s']);
      expect(violations).toEqual([]);
    } finally {
      await page.close();
    }
  });
});

it('turns transitions off for a reader who asks for reduced motion', async () => {
  const { page } = await open('en', 'light', 'reduce');
  try {
    const durations = await style(page, '.MuiButton-root', 'transition-duration', 'animation-duration');
    expect(durations).toEqual(['0s', '0s']);
    expect(await style(page, '.MuiSwitch-track', 'transition-duration')).toEqual(['0s']);
  } finally {
    await page.close();
  }
});
