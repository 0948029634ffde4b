import type { ReactNode } from 'react';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CacheProvider } from '@emotion/react';
import { ThemeProvider } from '@mui/material/styles';
import { styleCaches } from '../bridge/caches';
import type { UpdateKind } from '../bridge/types';
import { applyLocale } from '../locale';
import { buildTheme } from '../theme';
import { ActionRow } from './ActionRow';
import { formatElapsed, updateCheckAllowed, updateChecking } from './clock';
import { Icon } from './Icon';
import { InlineConfirm } from './InlineConfirm';
import { RecordingMark } from './RecordingMark';
import { ToneChip } from './ToneChip';
import { WindowFrame } from './WindowFrame';

beforeEach(() => {
  applyLocale('en');
});
afterEach(cleanup);

function themed(node: ReactNode, { mode = 'light', direction = 'ltr' }: { mode?: 'light' | 'dark'; direction?: 'ltr' | 'rtl' } = {}) {
  return render(
    <CacheProvider value={direction === 'rtl' ? styleCaches.mvrtl : styleCaches.mv}>
      <ThemeProvider theme={buildTheme({ mode, direction })}>{node}</ThemeProvider>
    </CacheProvider>,
  );
}

// The style rules jsdom holds for an element's generated classes.
function rulesOf(element: Element): string {
  const classes = [...element.classList].filter((c) => /^mv(rtl)?-/.test(c));
  return [...document.querySelectorAll('style')]
    .map((s) => s.textContent ?? '')
    .filter((text) => classes.some((c) => text.includes(`.${c}`)))
    .join('\n');
}

describe('elapsed clock and update states', () => {
  it.each([
    [0, '0:00'],
    [59, '0:59'],
    [61, '1:01'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [3725, '1:02:05'],
    [36000, '10:00:00'],
  ])('%i seconds read %s', (seconds, text) => {
    expect(formatElapsed(seconds)).toBe(text);
  });

  it.each<[UpdateKind, boolean, boolean]>([
    ['checking', false, true],
    ['up_to_date', true, false],
    ['downloading', false, false],
    ['ready_after_call', true, false],
    ['installing', false, false],
    ['failed', true, false],
    ['check_failed', true, false],
    ['updates_off', false, false],
  ])('%s: check allowed %s, checking %s', (state, allowed, checking) => {
    expect([updateCheckAllowed(state), updateChecking(state)]).toEqual([allowed, checking]);
  });
});

describe('WindowFrame', () => {
  it('uses the footer layout over centred and shows no mark there', () => {
    themed(
      <WindowFrame label="first-run" titleKey="windows.firstRun.title" centered mark={<span>MARK</span>} footer={<footer>next</footer>}>
        body
      </WindowFrame>,
    );
    const main = screen.getByRole('main');
    expect(main.dataset.window).toBe('first-run');
    expect(screen.queryByText('MARK')).toBeNull();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Welcome to Movrel');
    expect(main.lastElementChild?.tagName).toBe('FOOTER');
    expect(rulesOf(main)).toMatch(/height:100vh/);
  });

  it('keeps a hidden title for assistive technology and carries the direction', () => {
    applyLocale('ar');
    themed(<WindowFrame label="badge" titleKey="windows.badge.title" hiddenTitle fill />, { direction: 'rtl' });
    const heading = screen.getByRole('heading', { level: 1 });
    expect(heading.textContent).toBe(applyLocale('ar').t('windows.badge.title'));
    expect(rulesOf(heading)).toMatch(/clip-path:inset\(50%\)/);
    expect(screen.getByRole('main').dataset.direction).toBe('rtl');
  });

  it('centres its mark above the title', () => {
    themed(<WindowFrame label="sign-in" titleKey="windows.signIn.title" centered mark={<img alt="" data-testid="mark" />} />);
    const main = screen.getByRole('main');
    expect(main.firstElementChild).toBe(screen.getByTestId('mark'));
    expect(rulesOf(main)).toMatch(/justify-content:center/);
  });
});

describe('ActionRow', () => {
  it('stays focusable while busy, says so, and ignores a click and Enter', () => {
    const onClick = vi.fn();
    themed(<ActionRow icon="retry" label="Check for updates" busy onClick={onClick} />);
    const row = screen.getByRole('button', { name: 'Check for updates' });
    row.focus();
    expect(document.activeElement).toBe(row);
    expect([row.getAttribute('aria-disabled'), row.getAttribute('aria-busy'), (row as HTMLButtonElement).disabled]).toEqual([
      'true',
      'true',
      false,
    ]);
    fireEvent.click(row);
    fireEvent.keyDown(row, { key: 'Enter' });
    expect(onClick).not.toHaveBeenCalled();
  });

  it('names itself by its label and describes itself by its hint', () => {
    const onClick = vi.fn();
    themed(<ActionRow label="Pause" hint="for an hour" trailing="right" expanded={false} onClick={onClick} />);
    const row = screen.getByRole('button', { name: 'Pause' });
    expect(row.getAttribute('aria-expanded')).toBe('false');
    expect(document.getElementById(row.getAttribute('aria-describedby')!)?.textContent).toBe('for an hour');
    fireEvent.click(row);
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it('drops out of the tab order when disabled and colours a danger row', () => {
    themed(
      <>
        <ActionRow label="Off" disabled />
        <ActionRow label="Discard" danger icon="trash" />
      </>,
      { mode: 'dark' },
    );
    expect((screen.getByRole('button', { name: 'Off' }) as HTMLButtonElement).disabled).toBe(true);
    expect(rulesOf(screen.getByRole('button', { name: 'Discard' }))).toMatch(/color:#FCA5A5/);
  });
});

describe('InlineConfirm', () => {
  it('takes the focus on its no answer', () => {
    const onYes = vi.fn();
    const onNo = vi.fn();
    themed(<InlineConfirm question="Throw it away?" yes="Discard" no="Keep" onYes={onYes} onNo={onNo} />);
    expect(screen.getByRole('group', { name: 'Throw it away?' })).toBeTruthy();
    const no = screen.getByRole('button', { name: 'Keep' });
    expect(document.activeElement).toBe(no);
    fireEvent.click(document.activeElement!);
    expect([onYes.mock.calls.length, onNo.mock.calls.length]).toEqual([0, 1]);
  });
});

describe('icons and marks', () => {
  it('draws outline and filled icons, hidden from assistive technology', () => {
    themed(
      <>
        <Icon name="pause" />
        <Icon name="record" size="lg" />
        <Icon name="nope" size="xs" />
      </>,
    );
    const [pause, record, unknown] = [...document.querySelectorAll('svg')];
    expect(pause!.getAttribute('aria-hidden')).toBe('true');
    expect(pause!.querySelector('path')?.getAttribute('d')).toBe('M9 5.5v13M15 5.5v13');
    expect(rulesOf(pause!)).toMatch(/fill:none;stroke:currentColor;stroke-width:2/);
    expect(rulesOf(record!)).toMatch(/width:20px;height:20px/);
    expect(rulesOf(record!)).toMatch(/fill:currentColor;stroke:none/);
    expect(unknown!.querySelector('path')).toBeNull();
    expect(rulesOf(unknown!)).toMatch(/width:12px;height:12px/);
  });

  it('leaves the chevrons unmirrored in a right-to-left window', () => {
    themed(<Icon name="right" />, { direction: 'rtl' });
    const svg = document.querySelector('svg')!;
    expect(rulesOf(svg)).not.toMatch(/transform|scaleX/);
    expect(svg.querySelector('path')?.getAttribute('d')).toBe('M9 6l6 6-6 6');
  });

  it('marks a running recording with the dot and a paused one with the pause icon', () => {
    themed(
      <>
        <RecordingMark paused={false} />
        <RecordingMark paused />
      </>,
    );
    const dot = document.querySelector('[data-mark="recording"]')!;
    expect(dot.getAttribute('aria-hidden')).toBe('true');
    expect(rulesOf(dot)).toMatch(/background-color:#EF4444/);
    const paused = document.querySelector('[data-mark="paused"]')!;
    expect(paused.querySelector('svg path')?.getAttribute('d')).toBe('M9 5.5v13M15 5.5v13');
    expect(rulesOf(paused)).toMatch(/color:#93460A/);
  });

  it('colours a tone chip from its tone', () => {
    themed(<ToneChip tone="ok">Ready</ToneChip>);
    const chip = screen.getByText('Ready');
    expect(chip.dataset.tone).toBe('ok');
    const rules = rulesOf(chip);
    for (const part of ['height:20px', 'background-color:#E6F6EF', 'color:#05684A', 'border-color:#A7E3CB', 'font-weight:600', 'white-space:nowrap']) {
      expect(rules).toContain(part);
    }
  });
});

describe('mirroring', () => {
  it('mirrors physical sides in an Arabic window and leaves logical ones alone', async () => {
    const { default: Box } = await import('@mui/material/Box');
    await act(async () => {
      themed(<Box data-testid="box" sx={{ marginLeft: 3, paddingInlineStart: 2, textAlign: 'left' }} />, { direction: 'rtl' });
    });
    const rules = rulesOf(screen.getByTestId('box'));
    expect(rules).toMatch(/margin-right:12px/);
    expect(rules).toMatch(/text-align:right/);
    expect(rules).toMatch(/padding-inline-start:8px/);
  });
});

describe('theme on the library components', () => {
  it('sizes every button alike and fills dark contained ones with light ink', async () => {
    const { default: Button } = await import('@mui/material/Button');
    themed(
      <>
        {(['small', 'medium', 'large'] as const).map((size) => (
          <Button key={size} size={size} variant="contained">
            {size}
          </Button>
        ))}
        <Button variant="outlined" color="error">
          error
        </Button>
      </>,
      { mode: 'dark' },
    );
    for (const size of ['small', 'medium', 'large']) {
      const style = getComputedStyle(screen.getByRole('button', { name: size }));
      expect([style.height, style.paddingLeft, style.paddingRight, style.fontSize, style.textTransform]).toEqual([
        '36px',
        '14px',
        '14px',
        '14px',
        'none',
      ]);
      expect([style.backgroundColor, style.color, style.boxShadow]).toEqual(['rgb(237, 238, 243)', 'rgb(17, 22, 58)', 'none']);
    }
    expect(getComputedStyle(screen.getByRole('button', { name: 'error' })).color).toBe('rgb(252, 165, 165)');
  });

  it('sets a text without a variant as a 14 px reading paragraph', async () => {
    const { default: Typography } = await import('@mui/material/Typography');
    themed(<Typography>plain</Typography>);
    const text = screen.getByText('plain');
    const style = getComputedStyle(text);
    expect([text.tagName, style.fontSize, style.lineHeight]).toEqual(['P', '14px', '1.55']);
  });

  it('keeps the switch knob white in dark mode, on and off', async () => {
    const { default: Switch } = await import('@mui/material/Switch');
    themed(
      <>
        <Switch checked readOnly />
        <Switch disabled />
      </>,
      { mode: 'dark' },
    );
    const knobs = [...document.querySelectorAll('.MuiSwitch-thumb')];
    expect(knobs.map((k) => getComputedStyle(k).backgroundColor)).toEqual(['rgb(255, 255, 255)', 'rgb(255, 255, 255)']);
  });

  it('turns transitions and animations off when reduced motion is asked for', async () => {
    const { default: CssBaseline } = await import('@mui/material/CssBaseline');
    themed(<CssBaseline />);
    const global = [...document.querySelectorAll('style')].map((s) => s.textContent ?? '').join('\n');
    expect(global).toMatch(
      /@media \(prefers-reduced-motion: reduce\)\{\*,\*::before,\*::after\{transition-duration:0s ?!important;[^}]*[^-]animation-duration:0s ?!important;\}\}/,
    );
  });
});
