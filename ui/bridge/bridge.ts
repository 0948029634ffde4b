import { callShell, listenShell } from './shell';
import type { AppearanceChoice, AppSnapshot, ProcessingView, WindowLabel } from './types';

export type Disposer = () => void;

export function invokeCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return callShell(name, args) as Promise<T>;
}

// For actions whose answer nobody shows: the next snapshot tells the outcome.
export function fireCommand(name: string, args?: Record<string, unknown>): void {
  const call = args === undefined ? invokeCommand(name) : invokeCommand(name, args);
  call.catch((error: unknown) => {
    console.error(`${name} failed`, error);
  });
}

// Subscribing completes later, so the disposer is handed out at once; a disposer that runs
// first drops the subscription as soon as it is in place, and nothing reaches the handler.
function subscribe<T>(event: string, handler: (payload: T) => void, ready?: () => void): Disposer {
  let disposed = false;
  let drop: Disposer | undefined;
  listenShell(event, (payload) => {
    if (!disposed) handler(payload as T);
  }).then(
    (unlisten) => {
      if (disposed) {
        unlisten();
        return;
      }
      drop = unlisten;
      ready?.();
    },
    () => {
      // A refused subscription is neither handled nor retried.
    },
  );
  return () => {
    if (disposed) return;
    disposed = true;
    drop?.();
  };
}

export function listenSnapshot(handler: (snapshot: AppSnapshot) => void, ready?: () => void): Disposer {
  return subscribe('snapshot', handler, ready);
}

export function listenFirstRunLevels(handler: (levels: { mic: number; call: number }) => void): Disposer {
  return subscribe('first-run-levels', handler);
}

export function listenWindowVisibility(label: WindowLabel | string, handler: (visible: boolean) => void): Disposer {
  return subscribe<{ label: string; visible: boolean }>('window-visibility', (payload) => {
    if (payload?.label === label) handler(payload.visible);
  });
}

export function listenAppearance(handler: (appearance: AppearanceChoice | string) => void): Disposer {
  return subscribe<{ appearance: string }>('appearance', (payload) => handler(payload?.appearance));
}

export function listenSignInNotice(handler: (kind: string) => void): Disposer {
  return subscribe<{ kind: string }>('sign-in-notice', (payload) => handler(payload?.kind));
}

export function listenProcessing(handler: (view: ProcessingView) => void): Disposer {
  return subscribe('processing', handler);
}

export async function isOwnWindowVisible(): Promise<boolean> {
  return (await callShell('plugin:window|is_visible')) === true;
}

export async function dragOwnWindow(): Promise<void> {
  await callShell('plugin:window|start_dragging');
}
