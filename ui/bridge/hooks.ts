import { createContext, useEffect, useMemo, useState, useSyncExternalStore, type RefCallback } from 'react';
import { flushSync } from 'react-dom';
import { fireCommand, invokeCommand, listenAppearance, listenSnapshot } from './bridge';
import { share } from './share';
import { APPEARANCE_CHOICES, type Appearance, type AppearanceChoice, type AppSnapshot } from './types';

export interface SnapshotState {
  readonly snapshot: AppSnapshot | undefined;
  readonly error: unknown;
}

function pageHidden(): boolean {
  return globalThis.document?.visibilityState === 'hidden';
}

// The native side's snapshot: fetched once at once and once more when the subscription is in
// place. Any event outranks every fetch; of the fetches, an answer older than one already kept
// is dropped, so a slow first answer cannot bring back an older state.
// A hidden window shows nothing, so while the page is hidden the newest state is only kept, not
// drawn (a recording sends one a second to every window); it is drawn the moment the page is
// shown, before the window's first paint.
// Each new snapshot keeps the objects of the one before wherever they are equal, so a view can
// skip what did not change (a recording's new second changes one number), and a snapshot equal to
// the one before draws nothing.
export function useSnapshot(): SnapshotState {
  const [state, setState] = useState<SnapshotState>({ snapshot: undefined, error: undefined });
  useEffect(() => {
    let alive = true;
    let eventSeen = false;
    let issued = 0;
    let kept = 0;
    let current: SnapshotState = { snapshot: undefined, error: undefined };
    let held = false;
    const update = (next: SnapshotState) => {
      const snapshot = share(current.snapshot, next.snapshot);
      if (snapshot === current.snapshot && next.error === current.error) return;
      current = { snapshot, error: next.error };
      held = pageHidden();
      if (!held) setState(current);
    };
    const shown = () => {
      if (!alive || !held || pageHidden()) return;
      held = false;
      flushSync(() => setState(current));
    };
    document.addEventListener('visibilitychange', shown);
    const stale = (n: number) => !alive || eventSeen || n < kept;
    const fetch = () => {
      const n = ++issued;
      invokeCommand<AppSnapshot>('get_snapshot').then(
        (snapshot) => {
          if (stale(n)) return;
          kept = n;
          update({ ...current, snapshot });
        },
        (error: unknown) => {
          if (stale(n)) return;
          console.error('get_snapshot failed', error);
          update({ ...current, error: error ?? new Error('get_snapshot failed') });
        },
      );
    };
    const dispose = listenSnapshot((snapshot) => {
      eventSeen = true;
      update({ snapshot, error: undefined });
    }, fetch);
    fetch();
    return () => {
      alive = false;
      document.removeEventListener('visibilitychange', shown);
      dispose();
    };
  }, []);
  return state;
}

const DARK_QUERY = '(prefers-color-scheme: dark)';

function darkQuery(): MediaQueryList | undefined {
  return typeof globalThis.matchMedia === 'function' ? globalThis.matchMedia(DARK_QUERY) : undefined;
}

function followDark(changed: () => void): () => void {
  const query = darkQuery();
  query?.addEventListener('change', changed);
  return () => query?.removeEventListener('change', changed);
}

export function useSystemDark(): boolean {
  return useSyncExternalStore(followDark, () => darkQuery()?.matches ?? false, () => false);
}

function isChoice(value: unknown): value is AppearanceChoice {
  return APPEARANCE_CHOICES.includes(value as AppearanceChoice);
}

export function useAppearance(): Appearance {
  const [choice, setChoice] = useState<AppearanceChoice>('system');
  useEffect(() => {
    let alive = true;
    let eventSeen = false;
    const dispose = listenAppearance((value) => {
      eventSeen = true;
      if (isChoice(value)) setChoice(value);
    });
    invokeCommand('get_appearance').then(
      (value) => {
        if (alive && !eventSeen && isChoice(value)) setChoice(value);
      },
      (error: unknown) => {
        console.error('get_appearance failed', error);
      },
    );
    return () => {
      alive = false;
      dispose();
    };
  }, []);
  const dark = useSystemDark();
  const mode = choice === 'system' ? (dark ? 'dark' : 'light') : choice;
  return useMemo(() => ({ choice, mode }), [choice, mode]);
}

export const DEFAULT_APPEARANCE: Appearance = { choice: 'system', mode: 'light' };
export const AppearanceContext = createContext<Appearance>(DEFAULT_APPEARANCE);

// Reports the element's content height whenever it changes; the native side clamps it and
// sizes the window.
export function useFitToContent<E extends HTMLElement = HTMLElement>(command: string): RefCallback<E> {
  const [element, setElement] = useState<E | null>(null);
  useEffect(() => {
    if (!element) return undefined;
    let last = 0;
    const measure = () => {
      const height = Math.ceil(element.scrollHeight);
      if (height > 0 && height !== last) {
        last = height;
        fireCommand(command, { height });
      }
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [element, command]);
  return setElement;
}
