import { describe, expect, it } from 'vitest';
import { contrastRatio, readableTextOn, relativeLuminance, withAlpha } from './colour';
import { buildLayers, surfaceLayer } from './layers';
import { darkPalette, lightPalette, palettes } from './palettes';
import { buildTheme } from './theme';
import { fontStack, radiusPx } from './tokens';
import { textStyle } from './typography';

describe('colour functions', () => {
  it('picks ink where ink reads at least as well as white', () => {
    // Contrasts meet where (L + 0.05)² = 1.05 × (L(ink) + 0.05), near the grey #767676.
    const tie = Math.sqrt(1.05 * (relativeLuminance(lightPalette.ink) + 0.05)) - 0.05;
    const greys = Array.from({ length: 256 }, (_, v) => `#${v.toString(16).padStart(2, '0').repeat(3).toUpperCase()}`);
    const picks = greys.map((grey) => readableTextOn(grey));
    expect(picks).toEqual(greys.map((grey) => (relativeLuminance(grey) >= tie ? '#11163A' : '#FFFFFF')));
    expect(new Set(picks)).toEqual(new Set(['#11163A', '#FFFFFF']));
    expect(contrastRatio('#FFFFFF', '#000000')).toBeCloseTo(21, 10);
    expect(readableTextOn('#EDEEF3')).toBe('#11163A');
  });

  it.each([
    ['#11163A', 0.18, 'rgba(17, 22, 58, 0.18)'],
    ['#E8603C', 0, 'rgba(232, 96, 60, 0)'],
    ['#e8603c', 1, 'rgba(232, 96, 60, 1)'],
    ['#EDEEF3', 0.1, 'rgba(237, 238, 243, 0.1)'],
  ])('withAlpha(%s, %s) is %s', (colour, strength, text) => {
    expect(withAlpha(colour, strength)).toBe(text);
  });

  it.each([
    ['#fff', 0.5, 'Expected a #RRGGBB colour, got "#fff"'],
    ['11163A', 0.5, 'Expected a #RRGGBB colour, got "11163A"'],
    [17, 0.5, 'Expected a #RRGGBB colour, got 17'],
    ['#11163A', 1.5, 'Expected a strength from 0 to 1, got 1.5'],
    ['#11163A', -0.1, 'Expected a strength from 0 to 1, got -0.1'],
    ['#11163A', '0.5', 'Expected a strength from 0 to 1, got "0.5"'],
  ])('withAlpha(%j, %j) is refused', (colour, strength, message) => {
    expect(() => withAlpha(colour as string, strength as number)).toThrow(message);
  });
});

describe('layers', () => {
  it('gives only the overlay a shadow', () => {
    for (const mode of ['light', 'dark'] as const) {
      const layers = buildLayers(mode);
      expect([layers.card, layers.panel, layers.bar, layers.control].map((l) => l.boxShadow)).toEqual(Array(4).fill('none'));
      expect(layers.parts.bar.shadow).not.toBe('none');
      expect(layers.focusRing).toBe('0 0 0 3px rgba(232, 96, 60, 0.18)');
    }
    expect(surfaceLayer('light', 'overlay').boxShadow).toBe(
      '0 1px 3px rgba(17, 22, 58, 0.06), 0 12px 32px rgba(17, 22, 58, 0.14)',
    );
    expect(surfaceLayer('dark', 'overlay').boxShadow).toBe(
      '0 1px 3px rgba(2, 3, 12, 0.5), 0 16px 40px rgba(2, 3, 12, 0.55)',
    );
    expect(surfaceLayer('dark', 'panel')).toEqual({
      backgroundColor: '#0C0E18',
      backgroundImage: 'none',
      border: '1px solid #272B3E',
      boxShadow: 'none',
    });
    expect([buildLayers('dark').hover, buildLayers('light').pressed]).toEqual([
      'rgba(237, 238, 243, 0.06)',
      'rgba(17, 22, 58, 0.08)',
    ]);
  });
});

describe('buildTheme', () => {
  it('carries both palettes with the same keys and identical recording and bad tones', () => {
    expect(Object.keys(darkPalette).sort()).toEqual(Object.keys(lightPalette).sort());
    for (const palette of Object.values(palettes)) expect(palette.tone.recording).toEqual(palette.tone.bad);
  });

  it.each([
    ['light', ['#FFFFFF', '#FFFFFF', '#11163A', '#11163A', '#11163A', '#FFFFFF']],
    ['dark', Array(6).fill('#11163A')],
  ] as const)('writes readable contrast texts in %s mode', (mode, texts) => {
    const { palette } = buildTheme({ mode });
    const intents = ['primary', 'secondary', 'success', 'warning', 'error', 'info'] as const;
    expect(intents.map((intent) => palette[intent].contrastText)).toEqual(texts);
  });

  it('builds for a direction: font stack and direction only', () => {
    const ltr = buildTheme({ mode: 'dark', direction: 'ltr' });
    const rtl = buildTheme({ mode: 'dark', direction: 'rtl' });
    expect([ltr.direction, rtl.direction]).toEqual(['ltr', 'rtl']);
    expect(rtl.typography.fontFamily).toBe(fontStack.rtl);
    expect(rtl.typography.h5.fontFamily).toBe(fontStack.rtl);
    expect(rtl.palette.ink).toBe(ltr.palette.ink);
    expect(fontStack.rtl.startsWith("'IBM Plex Sans Arabic', 'Inter', 'Geeza Pro'")).toBe(true);
  });

  it('defaults to light and left to right, with no elevation shadow anywhere', () => {
    const theme = buildTheme();
    expect([theme.palette.mode, theme.direction, theme.spacing(1.5), theme.shape.borderRadius]).toEqual([
      'light',
      'ltr',
      '6px',
      8,
    ]);
    expect(new Set(theme.shadows)).toEqual(new Set(['none']));
    expect(theme.shadows).toHaveLength(25);
    expect(theme.zIndex.modal).toBe(1300);
  });

  it('maps every text variant onto the scale with all five properties', () => {
    const { typography } = buildTheme();
    expect(typography.button).toMatchObject({ fontSize: '14px', fontWeight: 500, lineHeight: 1.4, textTransform: 'none' });
    expect(typography.overline).toMatchObject({ fontSize: '11px', letterSpacing: '0.06em', textTransform: 'uppercase' });
    expect(typography.body).toMatchObject({ fontSize: '14px', lineHeight: 1.55 });
    expect(typography.body1).toMatchObject({ fontSize: '13px', lineHeight: 1.45 });
    expect(typography.meta).toMatchObject({ color: '#4A5068' });
    expect(typography.pageTitle).not.toHaveProperty('color');
    expect(typography.chipText).toMatchObject({ fontSize: '12px', fontWeight: 500 });
    expect(textStyle({ size: 13, weight: 'regular', lineHeight: 1.5 })).toEqual({
      fontSize: '13px',
      fontWeight: 400,
      lineHeight: 1.5,
      letterSpacing: 'normal',
      textTransform: 'none',
    });
    expect(radiusPx.card).toBe('12px');
    expect(radiusPx.round).toBe('50%');
  });
});
