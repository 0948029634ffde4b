// The program's own page as it serves it, in Chromium, its bridge unchanged, against a stand-in
// for the shell's script-message handler: the wire it speaks, and the page following events.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { snapshotVersion } from '../fixtures/snapshots';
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

interface Posted {
  cmd: string;
  args: Record<string, unknown>;
}

declare global {
  interface Window {
    __posted: Posted[];
  }
}

it('fetches and follows the state over the shell wire', async () => {
  const page = await browser.context.newPage();
  try {
    await page.addInitScript((snapshot) => {
      window.__MOVREL_LABEL__ = 'tray';
      window.__posted = [];
      const answers: Record<string, unknown> = { get_snapshot: snapshot, get_appearance: 'light' };
      window.webkit = {
        messageHandlers: {
          movrel: {
            postMessage(text: string) {
              const message = JSON.parse(text) as Posted;
              window.__posted.push(message);
              if (message.cmd === 'plugin:event|listen') return Promise.resolve(JSON.stringify({ ok: true, value: message.args.handler }));
              if (message.cmd in answers) return Promise.resolve(JSON.stringify({ ok: true, value: answers[message.cmd] }));
              return Promise.resolve(JSON.stringify({ ok: false, error: `Command ${message.cmd} not found` }));
            },
          },
        },
      };
    }, snapshotVersion('fetched', 'en'));
    await page.goto(server.origin);
    const posted = () => page.evaluate(() => window.__posted.map((p) => p.cmd));
    await expect.poll(async () => (await posted()).filter((cmd) => cmd === 'get_snapshot').length).toBe(2);
    expect((await page.evaluate(() => window.__posted)).filter((p) => p.cmd === 'plugin:event|listen').map((p) => p.args.event).sort()).toEqual([
      'appearance',
      'snapshot',
    ]);
    expect(await page.evaluate(() => [document.documentElement.dir, document.documentElement.style.colorScheme])).toEqual(['ltr', 'light']);

    const emit = (event: string, payload: unknown) =>
      page.evaluate(
        ([name, body]) => {
          for (const p of window.__posted) {
            if (p.cmd === 'plugin:event|listen' && p.args.event === name) {
              window.__movrelEvent?.({ event: name as string, id: p.args.handler as number, payload: body });
            }
          }
        },
        [event, payload] as const,
      );
    await emit('snapshot', snapshotVersion('event', 'ar'));
    await emit('appearance', { appearance: 'dark' });
    await expect
      .poll(() => page.evaluate(() => [document.documentElement.dir, document.documentElement.lang, document.documentElement.style.colorScheme]))
      .toEqual(['rtl', 'ar', 'dark']);
  } finally {
    await page.close();
  }
});
