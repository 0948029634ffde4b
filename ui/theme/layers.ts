import { withAlpha } from './colour';
import { effects, palettes, type Mode, type ShadowRecipe } from './palettes';
import { strokeWidth } from './tokens';

export const LAYER_KINDS = ['card', 'panel', 'bar', 'overlay', 'control'] as const;
export type LayerKind = (typeof LAYER_KINDS)[number];

export interface SurfaceStyle {
  readonly backgroundColor: string;
  readonly backgroundImage: 'none';
  readonly border: string;
  readonly boxShadow: string;
}

export interface LayerParts {
  readonly fill: string;
  readonly edge: string;
  readonly shadow: string;
}

export interface Layers {
  readonly card: SurfaceStyle;
  readonly panel: SurfaceStyle;
  readonly bar: SurfaceStyle;
  readonly overlay: SurfaceStyle;
  readonly control: SurfaceStyle;
  readonly page: { readonly backgroundColor: string };
  readonly parts: { readonly [K in LayerKind]: LayerParts };
  readonly focusRing: string;
  readonly divider: string;
  readonly well: string;
  readonly item: { readonly backgroundColor: string; readonly border: 'none'; readonly boxShadow: 'none' };
  readonly strip: { readonly backgroundColor: string };
  readonly hover: string;
  readonly pressed: string;
  readonly selected: string;
}

export function shadowList(recipe: ShadowRecipe, mode: Mode): string {
  const shade = palettes[mode].shade;
  return recipe.map(([y, blur, strength]) => `0 ${y}px ${blur}px ${withAlpha(shade, strength)}`).join(', ');
}

function partsOf(mode: Mode, kind: LayerKind): LayerParts {
  const palette = palettes[mode];
  const fill = { card: palette.surface, panel: palette.rail, bar: palette.surface, overlay: palette.raised, control: palette.surface }[kind];
  const edge = kind === 'panel' ? palette.rule : palette.edge;
  const shadow =
    kind === 'overlay' || kind === 'bar' ? shadowList(effects.shadow[kind][mode], mode) : 'none';
  return { fill, edge, shadow };
}

// A bar keeps its recipe among the parts but shows no shadow itself.
export function surfaceLayer(mode: Mode, kind: LayerKind): SurfaceStyle {
  const { fill, edge, shadow } = partsOf(mode, kind);
  return {
    backgroundColor: fill,
    backgroundImage: 'none',
    border: `${strokeWidth.hairline}px solid ${edge}`,
    boxShadow: kind === 'bar' ? 'none' : shadow,
  };
}

export function buildLayers(mode: Mode): Layers {
  const palette = palettes[mode];
  const ink = effects.inkState[mode];
  const byKind = <T,>(make: (kind: LayerKind) => T) =>
    Object.fromEntries(LAYER_KINDS.map((kind) => [kind, make(kind)])) as { [K in LayerKind]: T };
  const surfaces = byKind((kind) => surfaceLayer(mode, kind));
  return {
    ...surfaces,
    page: { backgroundColor: palette.canvas },
    parts: byKind((kind) => partsOf(mode, kind)),
    focusRing: `0 0 0 ${effects.focusRing.width}px ${withAlpha(palette.accent, effects.focusRing.strength)}`,
    divider: palette.rule,
    well: palette.soft,
    item: { backgroundColor: palette.soft, border: 'none', boxShadow: 'none' },
    strip: { backgroundColor: palette.canvas },
    hover: withAlpha(palette.ink, ink.hover),
    pressed: withAlpha(palette.ink, ink.pressed),
    selected: withAlpha(palette.ink, ink.selected),
  };
}

// A window's footer: the bar surface set off from the content above by a hairline rule only. It
// never gives up height to the scrolling body above it, so it stays whole and in view.
export function footerBar(layers: Layers) {
  return { ...layers.bar, border: 'none', borderTop: `${strokeWidth.hairline}px solid ${layers.divider}`, flexShrink: 0 };
}
