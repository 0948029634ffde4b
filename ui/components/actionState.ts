import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

export interface TrayActionState {
  readonly pauseOpen: boolean;
  readonly confirmingDiscard: boolean;
  readonly confirmingQuit: boolean;
  readonly copied: boolean;
  readonly consentUnavailable: boolean;
  readonly setPauseOpen: (open: boolean) => void;
  readonly setConfirmingDiscard: (on: boolean) => void;
  readonly setConfirmingQuit: (on: boolean) => void;
  readonly copyConsent: (line: string | null | undefined) => void;
  readonly reset: () => void;
}

export const COPY_FLAG_MS = 2000;

// A flag that falls back to false on its own timer; raising it again starts the time afresh.
function useTimedFlag(): [boolean, () => void] {
  const [on, setOn] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const raise = useCallback(() => {
    clearTimeout(timer.current);
    setOn(true);
    timer.current = setTimeout(() => setOn(false), COPY_FLAG_MS);
  }, []);
  return [on, raise];
}

// The passing state behind a view's recording actions. `statusKind` is the snapshot's status
// kind, undefined before the first snapshot.
export function useTrayActionState(statusKind: string | undefined): TrayActionState {
  const [pauseOpen, setPauseOpen] = useState(false);
  const [confirmingDiscard, setConfirmingDiscard] = useState(false);
  const [confirmingQuit, setConfirmingQuit] = useState(false);
  const [copied, raiseCopied] = useTimedFlag();
  const [consentUnavailable, raiseUnavailable] = useTimedFlag();
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // A question about a recording that is over has nothing left to act on.
  useEffect(() => {
    if (statusKind === 'recording') return;
    setConfirmingDiscard(false);
    setConfirmingQuit(false);
  }, [statusKind]);

  const reset = useCallback(() => {
    setPauseOpen(false);
    setConfirmingDiscard(false);
    setConfirmingQuit(false);
  }, []);

  useEffect(() => {
    window.addEventListener('blur', reset);
    return () => window.removeEventListener('blur', reset);
  }, [reset]);

  const copyConsent = useCallback(
    (line: string | null | undefined) => {
      if (line === null || line === undefined || line === '') {
        raiseUnavailable();
        return;
      }
      const write = globalThis.navigator?.clipboard?.writeText(line) ?? Promise.reject(new Error('no clipboard'));
      write.then(
        () => {
          if (alive.current) raiseCopied();
        },
        (error: unknown) => {
          console.error('the consent line could not be copied', error);
        },
      );
    },
    [raiseCopied, raiseUnavailable],
  );

  return useMemo(
    () => ({
      pauseOpen,
      confirmingDiscard,
      confirmingQuit,
      copied,
      consentUnavailable,
      setPauseOpen,
      setConfirmingDiscard,
      setConfirmingQuit,
      copyConsent,
      reset,
    }),
    [pauseOpen, confirmingDiscard, confirmingQuit, copied, consentUnavailable, copyConsent, reset],
  );
}
