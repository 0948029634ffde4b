// Serves the embedded pages exactly as the program answers them: bodies and headers come from the
// program's own responder (written out by the web-pages-dump tool), a path outside the table gets
// the program's fallback answer.
import { readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join, resolve } from 'node:path';

interface Answer {
  status: number;
  key: string;
  headers: [string, string][];
}

interface Dump {
  responses: Record<string, Answer>;
  fallback: Answer;
}

export function servedPagesDir(): string {
  return process.env.MOVREL_WEB_PAGES ?? resolve(import.meta.dirname, '../../build/ci/ui/served');
}

export interface PageServer {
  origin: string;
  dump: Dump;
  close(): Promise<void>;
}

export async function startPageServer(dir = servedPagesDir()): Promise<PageServer> {
  const dump = JSON.parse(readFileSync(join(dir, 'responses.json'), 'utf8')) as Dump;
  const server: Server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://x').pathname;
    const answer = dump.responses[path] ?? dump.fallback;
    res.writeHead(answer.status, Object.fromEntries(answer.headers));
    res.end(req.method === 'HEAD' ? undefined : readFileSync(join(dir, 'files', answer.key)));
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    dump,
    close: () => new Promise<void>((ok) => server.close(() => ok())),
  };
}
