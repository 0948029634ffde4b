// Builds a page with the production build settings, serves it with the program's policy header
// and opens it in the system's Chromium with a fresh profile.
import { createServer, type Server } from 'node:http';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { build, mergeConfig } from 'vite';
import { chromium, type BrowserContext } from 'playwright-core';
import { pageConfig } from '../vite.config';

const types: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.png': 'image/png',
};

export interface Served {
  readonly origin: string;
  readonly browser: BrowserContext;
  close(): Promise<void>;
}

// root: the folder of the page's index.html (undefined: the program's own page).
export async function servePage(root?: string): Promise<Served> {
  const out = await mkdtemp(join(tmpdir(), 'ui-pages-'));
  const profile = await mkdtemp(join(tmpdir(), 'ui-profile-'));
  await build(
    mergeConfig(pageConfig, { ...(root ? { root } : {}), logLevel: 'warn', build: { outDir: out, emptyOutDir: true } }),
  );
  const server: Server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname));
    const file = join(out, path === '/' ? 'index.html' : path);
    if (!file.startsWith(out)) return void response.writeHead(403).end();
    try {
      const body = await readFile(file);
      response.writeHead(200, {
        'Content-Type': types[extname(file)] ?? 'application/octet-stream',
        'Content-Security-Policy': "default-src 'self'; style-src 'self' 'unsafe-inline'",
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((ready) => server.listen(0, '127.0.0.1', ready));
  const address = server.address();
  const origin = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 420, height: 720 },
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update'],
  });
  return {
    origin,
    browser,
    async close() {
      await browser.close();
      await new Promise((done) => server.close(done));
      await rm(out, { recursive: true, force: true });
      await rm(profile, { recursive: true, force: true });
    },
  };
}
