import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useTranslation } from 'react-i18next';
import Box from '@mui/material/Box';
import { useTheme } from '@mui/material/styles';
import { FakeShell } from '../fixtures/fakeShell';
import { stubResizeObserver } from '../fixtures/stubs';
import { readySnapshot, snapshotVersion } from '../fixtures/snapshots';
import { applyLocale } from '../locale';
import {
  dragOwnWindow,
  fireCommand,
  invokeCommand,
  isOwnWindowVisible,
  listenAppearance,
  listenFirstRunLevels,
  listenProcessing,
  listenSignInNotice,
  listenSnapshot,
  listenWindowVisibility,
} from './bridge';
import { startPage } from './start';
import { useAppearance, useFitToContent } from './hooks';
import { PageRoot } from './PageFrame';
import type { View } from './views';

let shell: FakeShell;
let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  shell = new FakeShell('tray');
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
  applyLocale('en');
});

afterEach(() => {
  cleanup();
  shell.uninstall();
  consoleError.mockRestore();
  vi.unstubAllGlobals();
});

const settle = () => act(async () => {});

// Shows which snapshot the page holds, the language of its texts and its direction.
const Probe: View = ({ snapshot }) => {
  const { t } = useTranslation();
  const theme = useTheme();
  return (
    <Box data-testid="probe" data-direction={theme.direction} sx={{ marginLeft: 3 }}>
      {snapshot ? snapshot.appVersion : 'none'} {t('tray.actions.recordNow')}
    </Box>
  );
};

async function mountPage(label = 'tray') {
  const page = render(<PageRoot label={label} initialLocale="en" views={{ tray: Probe }} />);
  await settle();
  return page;
}

const shown = () => screen.queryByTestId('probe')?.textContent?.split(' ')[0];
const errorScreen = () => screen.queryByRole('heading', { name: "The app's state could not be read." });

describe('commands', () => {
  it('posts the command as JSON text and unwraps the envelope', async () => {
    shell.always('macos_major', 14);
    await expect(invokeCommand('macos_major')).resolves.toBe(14);
    const failing = invokeCommand('pause_auto', { until: 'week' });
    shell.fail('pause_auto', 'unknown pause "week"');
    await expect(failing).rejects.toBe('unknown pause "week"');
    expect(shell.posted).toEqual([
      { cmd: 'macos_major', args: {} },
      { cmd: 'pause_auto', args: { until: 'week' } },
    ]);
  });

  it('fires without waiting and only logs a failure', async () => {
    fireCommand('hide_tray');
    fireCommand('open_website', { path: '/' });
    shell.fail('hide_tray', 'boom');
    shell.answer('open_website', null);
    await settle();
    expect(shell.posted.map((p) => p.args)).toEqual([{}, { path: '/' }]);
    expect(consoleError.mock.calls).toEqual([['hide_tray failed', 'boom']]);
  });

  it('asks the shell about its own window', async () => {
    shell.always('plugin:window|is_visible', true);
    shell.always('plugin:window|start_dragging', null);
    await expect(isOwnWindowVisible()).resolves.toBe(true);
    await expect(dragOwnWindow()).resolves.toBeUndefined();
    expect(shell.posted).toEqual([
      { cmd: 'plugin:window|is_visible', args: {} },
      { cmd: 'plugin:window|start_dragging', args: {} },
    ]);
  });

  it('rejects with a text when there is no shell to reach', async () => {
    shell.uninstall();
    await expect(invokeCommand('get_snapshot')).rejects.toBe('the window shell is not reachable');
  });
});

describe('subscriptions', () => {
  it('never runs the handler or the ready callback of a subscription dropped before it was in place', async () => {
    shell.holdListens = true;
    const handler = vi.fn();
    const ready = vi.fn();
    const dispose = listenSnapshot(handler, ready);
    dispose();
    shell.releaseListens();
    await settle();
    shell.emit('snapshot', readySnapshot);
    expect([handler.mock.calls.length, ready.mock.calls.length]).toEqual([0, 0]);
    expect(shell.calls('plugin:event|unlisten')).toHaveLength(1);
    expect(shell.subscriptions.size).toBe(0);
  });

  it('delivers events in order and filters window visibility by label', async () => {
    const seen: unknown[] = [];
    const ready = vi.fn();
    const disposers = [
      listenWindowVisibility('settings', (visible) => seen.push(['settings', visible])),
      listenAppearance((value) => seen.push(['appearance', value])),
      listenSnapshot(() => {}, ready),
    ];
    await settle();
    shell.emit('window-visibility', { label: 'tray', visible: true });
    shell.emit('window-visibility', { label: 'settings', visible: true });
    shell.emit('appearance', { appearance: 'dark' });
    shell.emit('window-visibility', { label: 'settings', visible: false });
    expect(seen).toEqual([['settings', true], ['appearance', 'dark'], ['settings', false]]);
    expect(ready).toHaveBeenCalledTimes(1);
    for (const dispose of disposers) dispose();
    expect(shell.subscriptions.size).toBe(0);
  });

  it.each([
    ['first-run-levels', listenFirstRunLevels, { mic: 0.5, call: 0 }, { mic: 0.5, call: 0 }],
    ['sign-in-notice', listenSignInNotice, { kind: 'wrong_state' }, 'wrong_state'],
    ['processing', listenProcessing, { choice: 'device' }, { choice: 'device' }],
    ['snapshot', listenSnapshot, readySnapshot, readySnapshot],
    ['appearance', listenAppearance, { appearance: 'light' }, 'light'],
  ] as const)('hands %s to its handler', async (event, listen, payload, expected) => {
    const handler = vi.fn();
    const dispose = (listen as (h: (v: unknown) => void) => () => void)(handler);
    await settle();
    expect(shell.calls('plugin:event|listen').map((p) => p.args.event)).toEqual([event]);
    shell.emit(event, payload);
    dispose();
    shell.emit(event, payload);
    expect(handler.mock.calls).toEqual([[expected]]);
  });
});

describe('page start', () => {
  it('sets the language and direction from the browser before the first draw, then fetches', async () => {
    vi.stubGlobal('navigator', { language: 'ar-eg' });
    const root = document.createElement('div');
    document.body.append(root);
    await act(async () => startPage(root));
    expect([document.documentElement.dir, document.documentElement.lang]).toEqual(['rtl', 'ar']);
    expect(shell.calls('get_snapshot')).toHaveLength(2);
    // Before the first snapshot the tray holds only its hidden heading, already right to left.
    expect(root.querySelector('main[data-window="tray"]')?.getAttribute('data-direction')).toBe('rtl');
    expect(root.querySelectorAll('h1')).toHaveLength(1);
    expect(root.querySelectorAll('button')).toHaveLength(0);
    root.remove();
  });
});

describe('the page follows the snapshot', () => {
  it('keeps an event that arrives before the first answer, and ignores the answers', async () => {
    await mountPage();
    shell.emit('snapshot', snapshotVersion('event'));
    shell.answer('get_snapshot', snapshotVersion('fetch-1'));
    shell.answer('get_snapshot', snapshotVersion('fetch-2'));
    await settle();
    expect(shown()).toBe('event');
  });

  it('replaces the state-error screen with the first event', async () => {
    await mountPage();
    expect(shown()).toBe('none');
    shell.fail('get_snapshot', 'the app is still starting');
    shell.fail('get_snapshot', 'the app is still starting');
    await settle();
    expect(errorScreen()).not.toBeNull();
    expect(shown()).toBeUndefined();
    expect(consoleError).toHaveBeenCalledWith('get_snapshot failed', 'the app is still starting');
    shell.emit('snapshot', snapshotVersion('event'));
    await settle();
    expect(errorScreen()).toBeNull();
    expect(shown()).toBe('event');
  });

  it('keeps the first answer when the second fetch fails', async () => {
    await mountPage();
    shell.answer('get_snapshot', snapshotVersion('fetch-1'));
    shell.fail('get_snapshot', 'boom');
    await settle();
    expect([shown(), errorScreen()]).toEqual(['fetch-1', null]);
  });

  it('drops an older answer that arrives after a newer one', async () => {
    await mountPage();
    expect(shell.waiting('get_snapshot')).toBe(2);
    shell.answer('get_snapshot', snapshotVersion('newer'), 1);
    await settle();
    shell.answer('get_snapshot', snapshotVersion('older'), 0);
    await settle();
    expect(shown()).toBe('newer');
  });

  it('drops an older failure that arrives after a newer answer', async () => {
    await mountPage();
    shell.answer('get_snapshot', snapshotVersion('newer'), 1);
    shell.fail('get_snapshot', 'late', 0);
    await settle();
    expect(shown()).toBe('newer');
    expect(consoleError).not.toHaveBeenCalled();
  });

  it('fetches once only when the subscription is refused', async () => {
    shell.refuseListens = true;
    await mountPage();
    expect(shell.calls('get_snapshot')).toHaveLength(1);
  });

  it('switches language, direction, theme and style cache together', async () => {
    await mountPage();
    shell.emit('snapshot', snapshotVersion('1', 'ar'));
    await settle();
    const probe = screen.getByTestId('probe');
    expect([document.documentElement.dir, document.documentElement.lang, probe.dataset.direction]).toEqual([
      'rtl',
      'ar',
      'rtl',
    ]);
    expect(probe.textContent).toBe(`1 ${applyLocale('ar').t('tray.actions.recordNow')}`);
    expect(probe.className).toMatch(/(^| )mvrtl-/);
    const rules = [...document.querySelectorAll('style[data-emotion^="mvrtl"]')].map((s) => s.textContent).join('');
    expect(rules).toMatch(/margin-right:12px/);
    shell.emit('snapshot', snapshotVersion('2', 'en'));
    await settle();
    expect([document.documentElement.dir, screen.getByTestId('probe').textContent]).toEqual(['ltr', '2 Record now']);
    expect(screen.getByTestId('probe').className).toMatch(/(^| )mv-/);
  });

  it('only keeps the state while hidden, and draws the newest the moment the page is shown', async () => {
    let visibility: DocumentVisibilityState = 'hidden';
    Object.defineProperty(document, 'visibilityState', { get: () => visibility, configurable: true });
    const setVisibility = (next: DocumentVisibilityState) => {
      visibility = next;
      act(() => {
        document.dispatchEvent(new Event('visibilitychange'));
      });
    };
    let draws = 0;
    const Counted: View = (props) => {
      draws += 1;
      return <Probe {...props} />;
    };
    // Registered after the page's own listener: what it reads is what the first paint shows.
    let atShow: string | undefined;
    const onShow = () => {
      if (visibility === 'visible') atShow = shown();
    };
    try {
      render(<PageRoot label="tray" initialLocale="en" views={{ tray: Counted }} />);
      await settle();
      document.addEventListener('visibilitychange', onShow);
      const before = draws;
      shell.answer('get_snapshot', snapshotVersion('fetch-1'));
      for (const n of ['1', '2', '3']) shell.emit('snapshot', snapshotVersion(`hidden-${n}`));
      await settle();
      expect([shown(), draws - before]).toEqual(['none', 0]);

      setVisibility('visible');
      expect(atShow).toBe('hidden-3');
      shell.emit('snapshot', snapshotVersion('shown'));
      await settle();
      expect(shown()).toBe('shown');

      setVisibility('hidden');
      shell.emit('snapshot', snapshotVersion('hidden-4'));
      await settle();
      expect(shown()).toBe('shown');
      setVisibility('visible');
      expect(atShow).toBe('hidden-4');
    } finally {
      document.removeEventListener('visibilitychange', onShow);
      delete (document as { visibilityState?: unknown }).visibilityState;
    }
  });

  it('draws nothing for a label without a view, yet still follows the state', async () => {
    const { container } = await mountPage('elsewhere');
    expect(container.innerHTML).toBe('');
    expect(shell.calls('get_snapshot')).toHaveLength(2);
    expect(shell.calls('get_appearance')).toHaveLength(1);
  });
});

describe('appearance', () => {
  function stubSystemDark(initial: boolean) {
    const listeners = new Set<() => void>();
    const state = { matches: initial };
    vi.stubGlobal('matchMedia', () => ({
      get matches() {
        return state.matches;
      },
      addEventListener: (_: string, fn: () => void) => listeners.add(fn),
      removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
    }));
    return (dark: boolean) => {
      state.matches = dark;
      for (const fn of listeners) fn();
    };
  }

  function Shown() {
    const { choice, mode } = useAppearance();
    return <span data-testid="appearance">{`${choice} ${mode}`}</span>;
  }

  it('lets an event win over the fetch and ignores unknown values', async () => {
    render(<Shown />);
    await settle();
    shell.emit('appearance', { appearance: 'dark' });
    shell.answer('get_appearance', 'light');
    shell.emit('appearance', { appearance: 'sepia' });
    await settle();
    expect(screen.getByTestId('appearance').textContent).toBe('dark dark');
  });

  it('follows the system while the choice is "system", on the theme and the document', async () => {
    const setDark = stubSystemDark(false);
    await mountPage();
    shell.answer('get_appearance', 'system');
    await settle();
    expect(document.documentElement.style.colorScheme).toBe('light');
    act(() => setDark(true));
    expect(document.documentElement.style.colorScheme).toBe('dark');
    expect(getComputedStyle(document.body).backgroundColor).toBe('rgb(16, 19, 31)');
  });

  it('logs a failed fetch and keeps the choice', async () => {
    render(<Shown />);
    shell.fail('get_appearance', 'nope');
    await settle();
    expect(screen.getByTestId('appearance').textContent).toBe('system light');
    expect(consoleError).toHaveBeenCalledWith('get_appearance failed', 'nope');
  });
});

describe('fitting the window to the content', () => {
  it('reports a positive height, rounded up, only when it changes', async () => {
    const layout = stubResizeObserver();
    let height = 0;
    function Fitted() {
      const ref = useFitToContent<HTMLDivElement>('fit_tray');
      return (
        <div
          ref={(el) => {
            if (el) Object.defineProperty(el, 'scrollHeight', { get: () => height, configurable: true });
            ref(el);
          }}
        />
      );
    }
    height = 120.2;
    render(<Fitted />);
    await settle();
    for (const next of [120.2, 121, 0, 121, 300]) {
      height = next;
      layout();
    }
    await settle();
    expect(shell.calls('fit_tray').map((p) => p.args)).toEqual([{ height: 121 }, { height: 300 }]);
  });
});
