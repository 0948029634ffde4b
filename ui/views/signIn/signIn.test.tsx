import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { DEFAULT_APPEARANCE } from '../../bridge/hooks';
import { PageFrame } from '../../bridge/PageFrame';
import { shellPerTest } from '../../fixtures/shellPerTest';
import type { Locale } from '../../locale';
import { initialSignIn, signInErrorKey, signInReducer, type SignInAction, type SignInState } from './signIn';

const at = (over: Partial<SignInState>): SignInState => ({ ...initialSignIn, ...over });

describe('the sign-in state', () => {
  it.each<[string, SignInState, SignInAction, SignInState]>([
    ['a start clears the last message and notice', at({ errorKey: 'x', noticeKey: 'y', attempt: 2 }), { type: 'start', attempt: 3 }, at({ phase: 'checking', attempt: 3 })],
    ['the browser opening moves checking to waiting', at({ phase: 'checking', attempt: 1 }), { type: 'notice', kind: 'browser_opened' }, at({ phase: 'waiting', attempt: 1 })],
    ['a late browser notice while idle changes nothing', at({}), { type: 'notice', kind: 'browser_opened' }, at({})],
    ['a second browser notice while waiting changes nothing', at({ phase: 'waiting', attempt: 1 }), { type: 'notice', kind: 'browser_opened' }, at({ phase: 'waiting', attempt: 1 })],
    ['a wrong-state notice is kept in any phase', at({ phase: 'checking', attempt: 1 }), { type: 'notice', kind: 'wrong_state' }, at({ phase: 'checking', attempt: 1, noticeKey: 'windows.signIn.notice.wrongState' })],
    ['an unknown notice is ignored', at({ phase: 'waiting', attempt: 1 }), { type: 'notice', kind: 'other' }, at({ phase: 'waiting', attempt: 1 })],
    ['success ends the attempt', at({ phase: 'waiting', attempt: 1 }), { type: 'succeeded', attempt: 1 }, at({ attempt: 1 })],
    ['unreachable before the browser opened', at({ phase: 'checking', attempt: 1 }), { type: 'failed', attempt: 1, failure: 'unreachable' }, at({ attempt: 1, errorKey: 'windows.signIn.error.unreachable' })],
    ['a failure drops the notice', at({ phase: 'waiting', attempt: 1, noticeKey: 'n' }), { type: 'failed', attempt: 1, failure: 'timed_out' }, at({ attempt: 1, errorKey: 'windows.signIn.error.timedOut' })],
    ['a cancelled attempt ends silently', at({ phase: 'waiting', attempt: 1 }), { type: 'failed', attempt: 1, failure: 'cancelled' }, at({ attempt: 1 })],
    ['an older attempt\'s failure is dropped', at({ phase: 'checking', attempt: 2 }), { type: 'failed', attempt: 1, failure: 'denied' }, at({ phase: 'checking', attempt: 2 })],
    ['an older attempt\'s success is dropped', at({ phase: 'waiting', attempt: 2 }), { type: 'succeeded', attempt: 1 }, at({ phase: 'waiting', attempt: 2 })],
  ])('%s', (_, from, action, to) => {
    expect(signInReducer(from, action)).toEqual(to);
  });

  it.each<[unknown, string | null]>([
    ['cancelled', null],
    ['unreachable', 'windows.signIn.error.unreachable'],
    ['finish_unreachable', 'windows.signIn.error.finishUnreachable'],
    ['denied', 'windows.signIn.error.denied'],
    ['listener', 'windows.signIn.error.listener'],
    ['failed', 'windows.signIn.error.failed'],
    ['the keychain refused the token', 'windows.signIn.error.failed'],
    [{ code: 7 }, 'windows.signIn.error.failed'],
  ])('failure %j gives %s', (failure, key) => {
    expect(signInErrorKey(failure)).toBe(key);
  });
});

const shell = shellPerTest('sign-in');

const settle = () => act(async () => {});
const page = (locale: Locale = 'en') => (
  <PageFrame label="sign-in" snapshot={undefined} locale={locale} appearance={DEFAULT_APPEARANCE} failed={false} />
);
const sent = (cmd: string) => shell.calls(cmd).map((p) => p.args);
const key = (k: string) => fireEvent.keyDown(document.body, { key: k });

describe('the sign-in window', () => {
  it('walks an attempt through checking and waiting back to the button, sending the page language', async () => {
    render(page('ar'));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'تسجيل الدخول عبر المتصفح' }));
    expect(sent('sign_in_start')).toEqual([{ locale: 'ar' }]);
    expect(document.querySelector('[data-phase]')?.getAttribute('data-phase')).toBe('checking');
    act(() => shell.emit('sign-in-notice', { kind: 'wrong_state' }));
    act(() => shell.emit('sign-in-notice', { kind: 'browser_opened' }));
    expect(document.querySelector('[data-phase]')?.getAttribute('data-phase')).toBe('waiting');
    expect(screen.getByRole('alert').textContent).toContain('المتصفح');
    fireEvent.click(screen.getAllByRole('button')[0]!);
    expect(sent('sign_in_reopen')).toEqual([{}]);
    await act(async () => shell.fail('sign_in_start', 'unreachable'));
    expect(screen.queryByText('في انتظار المتصفح…')).toBeNull();
    expect(screen.getByRole('button', { name: 'حاول مجددًا' })).toBeTruthy();
  });

  it('shows why an attempt failed and offers to try again', async () => {
    render(page());
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Sign in with your browser' }));
    await act(async () => shell.fail('sign_in_start', 'unreachable'));
    expect(screen.getByRole('alert').textContent).toBe(
      'The server cannot be reached right now, so the browser was not opened. Check the internet connection and try again.',
    );
    expect(screen.getByRole('button', { name: 'Try again' })).toBeTruthy();
  });

  it('cancels with Escape only while busy, starts with Enter only when idle and nothing has the focus', async () => {
    render(page());
    await settle();
    key('Escape');
    expect(sent('sign_in_cancel')).toEqual([]);
    const start = screen.getByRole('button', { name: 'Sign in with your browser' });
    start.focus();
    key('Enter');
    expect(sent('sign_in_start')).toEqual([]);
    start.blur();
    key('Enter');
    expect(sent('sign_in_start')).toHaveLength(1);
    // The phase's own buttons replace the idle one, so the focus is back on the page.
    expect(document.activeElement).toBe(document.body);
    key('Enter');
    expect(sent('sign_in_start')).toHaveLength(1);
    key('Escape');
    expect(sent('sign_in_cancel')).toEqual([{}]);
    // The window was closed or Cancel pressed: the attempt ends without a message.
    await act(async () => shell.fail('sign_in_start', 'cancelled'));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('button', { name: 'Sign in with your browser' })).toBeTruthy();
  });

  it('returns to the start button after a sign-in that follows a refused one', async () => {
    render(page());
    await settle();
    key('Enter');
    await act(async () => shell.fail('sign_in_start', 'denied'));
    key('Enter');
    act(() => shell.emit('sign-in-notice', { kind: 'browser_opened' }));
    expect(screen.getByText('Waiting for your browser…')).toBeTruthy();
    await act(async () => shell.answer('sign_in_start', null));
    expect(screen.getByRole('button', { name: 'Sign in with your browser' })).toBeTruthy();
  });
});
