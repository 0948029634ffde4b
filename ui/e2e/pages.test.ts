// The built pages in Chromium, served with the program's own headers: they load under the
// content security policy without a violation, the fonts come from the app's origin, the style
// sheet's colours apply in light and dark, and the policy still refuses inline script.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { ConsoleMessage, Page } from 'playwright-core';
import { launchBrowser, type Browser } from './browser';
import { startPageServer, type PageServer } from './server';

let server: PageServer;
let browser: Browser;

beforeAll(async () => {
  server = await startPageServer();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

interface Watched {
  page: Page;
  cspConsole: string[];
  foreignRequests: string[];
  fonts: string[];
  violations(): Promise<string[]>;
}

async function open(colorScheme: 'light' | 'dark'): Promise<Watched> {
  const page = await browser.context.newPage();
  await page.emulateMedia({ colorScheme });
  await page.addInitScript(() => {
    const seen: string[] = [];
    (window as unknown as { __violations: string[] }).__violations = seen;
    document.addEventListener('securitypolicyviolation', (e) => seen.push(`${e.effectiveDirective} ${e.blockedURI}`));
  });
  const cspConsole: string[] = [];
  page.on('console', (m: ConsoleMessage) => {
    if (/Content Security Policy/i.test(m.text())) cspConsole.push(m.text());
  });
  const foreignRequests: string[] = [];
  page.on('request', (r) => {
    if (!r.url().startsWith(server.origin)) foreignRequests.push(r.url());
  });
  // Fonts as fetched: path, status and type. Chromium takes the WOFF2 source; the WOFF one is for
  // engines without it.
  const fonts: string[] = [];
  page.on('response', (r) => {
    const path = new URL(r.url()).pathname;
    if (/\.woff2?$/.test(path)) fonts.push(`${path} ${r.status()} ${r.headers()['content-type']}`);
  });
  const response = await page.goto(`${server.origin}/`, { waitUntil: 'load' });
  expect(response?.status()).toBe(200);
  return {
    page,
    cspConsole,
    foreignRequests,
    fonts,
    violations: () => page.evaluate(() => (window as unknown as { __violations: string[] }).__violations),
  };
}

const fontFaces = ['Inter', 'IBM Plex Sans Arabic'].flatMap((family) =>
  [400, 500, 600, 700].map((weight) => ({ family, weight })),
);

describe.each([
  { scheme: 'light' as const, background: 'rgb(255, 255, 255)', color: 'rgb(17, 22, 58)' },
  { scheme: 'dark' as const, background: 'rgb(16, 19, 31)', color: 'rgb(237, 238, 243)' },
])('the page in $scheme', ({ scheme, background, color }) => {
  test('loads every font, applies its colours and run-time styles, and breaks no policy', async () => {
    const w = await open(scheme);

    const policy = (await w.page.request.get(`${server.origin}/`)).headers()['content-security-policy'];
    expect(policy).toMatch(/; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='$/);

    const loaded = await w.page.evaluate(async (faces) => {
      const sample = { Inter: 'Movrel', 'IBM Plex Sans Arabic': 'موفرل' } as Record<string, string>;
      for (const f of faces) await document.fonts.load(`${f.weight} 16px "${f.family}"`, sample[f.family]);
      return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.weight}`);
    }, fontFaces);
    expect(loaded.sort()).toEqual(fontFaces.map((f) => `${f.family} ${f.weight}`).sort());
    const woff2 = Object.keys(server.dump.responses).filter((k) => k.endsWith('.woff2'));
    expect(woff2).toHaveLength(8);
    expect(w.fonts.sort()).toEqual(woff2.map((k) => `${k} 200 font/woff2`).sort());

    const root = await w.page.evaluate(() => {
      const s = getComputedStyle(document.documentElement);
      return { background: s.backgroundColor, color: s.color };
    });
    expect(root).toEqual({ background, color });

    // What the component library does at run time: write a style element into the page.
    const injected = await w.page.evaluate(() => {
      const style = document.createElement('style');
      style.textContent = '#root { outline-color: rgb(1, 2, 3) }';
      document.head.append(style);
      return getComputedStyle(document.getElementById('root')!).outlineColor;
    });
    expect(injected).toBe('rgb(1, 2, 3)');

    // Every image the table holds loads under the policy.
    const images = Object.keys(server.dump.responses).filter((k) => k.endsWith('.png'));
    const shown = await w.page.evaluate(
      (srcs) =>
        Promise.all(
          srcs.map(
            (src) =>
              new Promise<boolean>((ok) => {
                const img = new Image();
                img.onload = () => ok(img.naturalWidth > 0);
                img.onerror = () => ok(false);
                img.src = src;
              }),
          ),
        ),
      images,
    );
    expect(shown).toEqual(images.map(() => true));

    expect(await w.violations()).toEqual([]);
    expect(w.cspConsole).toEqual([]);
    expect(w.foreignRequests).toEqual([]);
    await w.page.close();
  });
});

test('the policy refuses an inline script', async () => {
  const w = await open('light');
  const ran = await w.page.evaluate(() => {
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true';
    document.body.append(s);
    return (window as unknown as { __inlineRan?: boolean }).__inlineRan ?? false;
  });
  expect(ran).toBe(false);
  await expect.poll(() => w.violations()).toEqual(['script-src-elem inline']);
  await w.page.close();
});
