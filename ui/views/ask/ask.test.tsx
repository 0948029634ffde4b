import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_APPEARANCE } from '../../bridge/hooks';
import { PageFrame } from '../../bridge/PageFrame';
import type { AppSnapshot } from '../../bridge/types';
import { FakeShell } from '../../fixtures/fakeShell';
import { stubResizeObserver } from '../../fixtures/stubs';
import { readySnapshot } from '../../fixtures/snapshots';

let shell: FakeShell;

beforeEach(() => {
  vi.useFakeTimers();
  shell = new FakeShell('ask');
});

afterEach(() => {
  cleanup();
  shell.uninstall();
  vi.useRealTimers();
});

function asking(appLabel: string, title: string | null, locale: AppSnapshot['locale'] = 'en'): AppSnapshot {
  return { ...readySnapshot, locale, ask: { app: 'zoom', appLabel, title } };
}

const page = (snapshot: AppSnapshot | undefined) => (
  <PageFrame label="ask" snapshot={snapshot} locale={snapshot?.locale ?? 'en'} appearance={DEFAULT_APPEARANCE} failed={false} />
);

describe('the ask prompt', () => {
  it.each([undefined, readySnapshot])('is empty and sends nothing without a question (%#)', (snapshot) => {
    render(page(snapshot));
    expect(screen.queryAllByRole('button')).toEqual([]);
    expect(screen.getByRole('heading', { name: 'Record this call?' })).toBeTruthy();
    expect(shell.posted).toEqual([]);
  });

  it('asks with the app name as it stands and the title in its own direction', () => {
    render(page(asking('Zoom (beta)', 'اجتماع الفريق')));
    expect(screen.getByText('Movrel')).toBeTruthy();
    expect(screen.getByText('now')).toBeTruthy();
    expect(screen.getByText('Zoom (beta) call started. Record it?')).toBeTruthy();
    expect(screen.getByText('اجتماع الفريق').getAttribute('dir')).toBe('auto');
  });

  it.each([null, ''])('shows no title line for title %j', (title) => {
    render(page(asking('Zoom', title)));
    const column = screen.getByText('Zoom call started. Record it?').parentElement!;
    expect(column.querySelectorAll('p')).toHaveLength(1);
  });

  it('speaks Arabic in an Arabic window', () => {
    render(page(asking('Zoom', null, 'ar')));
    expect(screen.getByText('بدأت مكالمة Zoom. هل تريد تسجيلها؟')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'تسجيل' })).toBeTruthy();
  });

  it('sends every answer with its record flag, without waiting', () => {
    render(page(asking('Zoom', null)));
    fireEvent.click(screen.getByRole('button', { name: 'Record' }));
    fireEvent.click(screen.getByRole('button', { name: 'Record' }));
    fireEvent.click(screen.getByRole('button', { name: 'Skip' }));
    expect(shell.calls('answer_ask').map((p) => p.args)).toEqual([{ record: true }, { record: true }, { record: false }]);
  });
});

describe('fitting the window', () => {
  it('reports the height of a question, and nothing while empty', () => {
    const layout = stubResizeObserver();
    const height = vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.childElementCount > 0 ? 120.4 : 0;
    });
    try {
      const { rerender } = render(page(readySnapshot));
      layout();
      expect(shell.calls('fit_ask')).toEqual([]);
      rerender(page(asking('Zoom', null)));
      layout();
      expect(shell.calls('fit_ask').map((p) => p.args)).toEqual([{ height: 121 }]);
    } finally {
      height.mockRestore();
      vi.unstubAllGlobals();
    }
  });
});
