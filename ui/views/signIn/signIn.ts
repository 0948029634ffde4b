// The sign-in window's state: where the current attempt stands and what the last one said.

export type SignInPhase = 'idle' | 'checking' | 'waiting';

export interface SignInState {
  readonly phase: SignInPhase;
  readonly errorKey: string | null;
  readonly noticeKey: string | null;
  readonly attempt: number;
}

export const initialSignIn: SignInState = { phase: 'idle', errorKey: null, noticeKey: null, attempt: 0 };

export const signInErrorKeys: { readonly [error: string]: string | undefined } = {
  unreachable: 'windows.signIn.error.unreachable',
  finish_unreachable: 'windows.signIn.error.finishUnreachable',
  denied: 'windows.signIn.error.denied',
  timed_out: 'windows.signIn.error.timedOut',
  listener: 'windows.signIn.error.listener',
  failed: 'windows.signIn.error.failed',
};

export const signInNoticeKeys: { readonly [kind: string]: string | undefined } = {
  wrong_state: 'windows.signIn.notice.wrongState',
};

// An attempt the user cancelled ends without a message; anything unexpected gets the catch-all.
export function signInErrorKey(failure: unknown): string | null {
  if (failure === 'cancelled') return null;
  return (typeof failure === 'string' ? signInErrorKeys[failure] : undefined) ?? 'windows.signIn.error.failed';
}

export type SignInAction =
  | { readonly type: 'start'; readonly attempt: number }
  | { readonly type: 'succeeded'; readonly attempt: number }
  | { readonly type: 'failed'; readonly attempt: number; readonly failure: unknown }
  | { readonly type: 'notice'; readonly kind: unknown };

export function signInReducer(state: SignInState, action: SignInAction): SignInState {
  switch (action.type) {
    case 'start':
      return { phase: 'checking', errorKey: null, noticeKey: null, attempt: action.attempt };
    case 'succeeded':
      // Only the latest start counts: a late answer must not end a newer attempt.
      return action.attempt === state.attempt ? { ...state, phase: 'idle' } : state;
    case 'failed':
      if (action.attempt !== state.attempt) return state;
      return { ...state, phase: 'idle', noticeKey: null, errorKey: signInErrorKey(action.failure) };
    case 'notice': {
      if (action.kind === 'browser_opened') return state.phase === 'checking' ? { ...state, phase: 'waiting' } : state;
      const key = typeof action.kind === 'string' ? signInNoticeKeys[action.kind] : undefined;
      return key ? { ...state, noticeKey: key } : state;
    }
  }
}
