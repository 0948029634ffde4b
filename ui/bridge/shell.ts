// The page's side of the window shell. The label is in window.__MOVREL_LABEL__ from the start; a
// command goes out as JSON text {cmd, args} through the view's script message handler "movrel"
// and comes back as a JSON envelope; an event comes in as a call of
// window.__movrelEvent({event, id, payload}), id naming the subscription, made by one fixed
// function that the shell hands the message text to as an argument.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

interface ScriptMessageHandler {
  postMessage(message: string): Promise<unknown>;
}

interface EventMessage {
  readonly event: string;
  readonly id?: number;
  readonly payload: unknown;
}

declare global {
  interface Window {
    __MOVREL_LABEL__?: string;
    __movrelEvent?: (message: EventMessage) => void;
    webkit?: { messageHandlers?: { movrel?: ScriptMessageHandler } };
  }
}

type Handler = (payload: unknown) => void;

const handlers = new Map<number, { event: string; handler: Handler }>();
let nextHandler = 1;

function channel(): ScriptMessageHandler | undefined {
  return globalThis.window?.webkit?.messageHandlers?.movrel;
}

function unwrap(reply: unknown): unknown {
  const envelope = typeof reply === 'string' ? (JSON.parse(reply) as unknown) : reply;
  if (envelope && typeof envelope === 'object' && 'ok' in envelope) {
    if (envelope.ok === true) return (envelope as { value?: unknown }).value ?? null;
    const error = (envelope as { error?: unknown }).error;
    throw typeof error === 'string' ? error : JSON.stringify(error ?? null);
  }
  throw 'the window shell sent an answer without an envelope';
}

// Resolves with the command's value; rejects with the command's error text.
export async function callShell(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const ipc = channel();
  if (!ipc) throw 'the window shell is not reachable';
  return unwrap(await ipc.postMessage(JSON.stringify({ cmd, args })));
}

// The shell may address one handler or every handler of the event; both arrive here.
function deliver(message: EventMessage): void {
  if (!message || typeof message.event !== 'string') return;
  if (typeof message.id === 'number') {
    const entry = handlers.get(message.id);
    if (entry && entry.event === message.event) entry.handler(message.payload);
    return;
  }
  for (const entry of [...handlers.values()]) if (entry.event === message.event) entry.handler(message.payload);
}

if (globalThis.window) globalThis.window.__movrelEvent = deliver;

// Resolves, once the shell holds the subscription, with the function that drops it.
export async function listenShell(event: string, handler: Handler): Promise<() => void> {
  const id = nextHandler++;
  handlers.set(id, { event, handler });
  try {
    await callShell('plugin:event|listen', { event, handler: id });
  } catch (error) {
    handlers.delete(id);
    throw error;
  }
  return () => {
    if (!handlers.delete(id)) return;
    callShell('plugin:event|unlisten', { event, eventId: id }).catch((error: unknown) => {
      console.error('unlisten failed', error);
    });
  };
}

export function ownLabel(): string {
  return globalThis.window?.__MOVREL_LABEL__ ?? '';
}
