// The fixed design tables every window shares. Lengths are CSS pixels.

export const spacingUnit = 4;

export const spacingSteps = { 1: 4, 2: 8, 3: 12, 4: 16, 5: 20, 6: 24 } as const;

export const strokeWidth = { hairline: 1, strong: 2 } as const;

export const radius = {
  bar: 3,
  tag: 4,
  small: 6,
  control: 8,
  menu: 10,
  card: 12,
  dialog: 16,
  toast: 12,
  panel: 12,
  pill: 999,
  round: '50%',
} as const;

export type RadiusKey = keyof typeof radius;

// View styles write radii as lengths: a bare number there would count multiples of the theme's
// default radius.
export const radiusPx = Object.fromEntries(
  Object.entries(radius).map(([key, value]) => [key, typeof value === 'number' ? `${value}px` : value]),
) as { readonly [K in RadiusKey]: string };

export const controlSize = {
  height: 36,
  paddingX: 14,
  fieldPaddingX: 12,
  gap: 6,
  chip: 22,
  chipSmall: 20,
  navItem: 34,
  menuItem: 32,
  toggle: { width: 34, height: 20, knob: 16 },
  progress: 4,
} as const;

export const fontWeight = { regular: 400, medium: 500, semibold: 600, bold: 700 } as const;
export type FontWeightKey = keyof typeof fontWeight;

export const systemFontStack =
  "-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, 'Helvetica Neue', Arial, sans-serif";
export const arabicFallbackStack = "'Geeza Pro', 'Noto Naskh Arabic', Tahoma";

export const fontStack = {
  ltr: `'Inter', ${systemFontStack}`,
  rtl: `'IBM Plex Sans Arabic', 'Inter', ${arabicFallbackStack}, ${systemFontStack}`,
} as const;

export interface TypeScaleEntry {
  readonly size: number;
  readonly weight: FontWeightKey;
  readonly lineHeight: number;
  readonly letterSpacing?: string;
  readonly textTransform?: 'uppercase';
}

export const typeScale = {
  overline: { size: 11, weight: 'semibold', lineHeight: 1.45, letterSpacing: '0.06em', textTransform: 'uppercase' },
  caption: { size: 12, weight: 'regular', lineHeight: 1.45 },
  small: { size: 12, weight: 'regular', lineHeight: 1.45 },
  control: { size: 14, weight: 'medium', lineHeight: 1.4 },
  body: { size: 13, weight: 'regular', lineHeight: 1.45 },
  reading: { size: 14, weight: 'regular', lineHeight: 1.55 },
  secondary: { size: 13, weight: 'regular', lineHeight: 1.5 },
  notes: { size: 15, weight: 'regular', lineHeight: 1.65 },
  item: { size: 15, weight: 'semibold', lineHeight: 1.4 },
  lead: { size: 14, weight: 'semibold', lineHeight: 1.45 },
  title: { size: 16, weight: 'semibold', lineHeight: 1.4 },
  section: { size: 18, weight: 'semibold', lineHeight: 1.35, letterSpacing: '-0.005em' },
  heading: { size: 18, weight: 'semibold', lineHeight: 1.35 },
  headline: { size: 22, weight: 'semibold', lineHeight: 1.25, letterSpacing: '-0.01em' },
  page: { size: 24, weight: 'semibold', lineHeight: 1.25, letterSpacing: '-0.015em' },
} as const satisfies Record<string, TypeScaleEntry>;

export type TypeScaleKey = keyof typeof typeScale;

// Extra text variants: a scale entry, a palette colour (ink means inherit) and an element.
export const textRoles = {
  pageTitle: { scale: 'page', color: 'ink', element: 'h1' },
  sectionTitle: { scale: 'section', color: 'ink', element: 'h2' },
  itemTitle: { scale: 'item', color: 'ink', element: 'p' },
  body: { scale: 'reading', color: 'ink', element: 'p' },
  prose: { scale: 'notes', color: 'ink', element: 'p' },
  meta: { scale: 'secondary', color: 'inkSecondary', element: 'p' },
  label: { scale: 'overline', color: 'inkMuted', element: 'span' },
  figure: { scale: 'headline', color: 'ink', element: 'p' },
} as const satisfies Record<string, { scale: TypeScaleKey; color: string; element: string }>;

export const controlTextStyles = {
  controlText: { scale: { ...typeScale.control }, element: 'span' },
  chipText: { scale: { ...typeScale.caption, weight: 'medium' }, element: 'span' },
} as const satisfies Record<string, { scale: TypeScaleEntry; element: string }>;

// The component library's own variants, mapped onto the scale.
export const variantScale = {
  h1: 'page',
  h2: 'section',
  h3: 'heading',
  h4: 'heading',
  h5: 'title',
  h6: 'title',
  subtitle1: 'lead',
  subtitle2: 'control',
  body1: 'body',
  body2: 'small',
  button: 'control',
  caption: 'caption',
  overline: 'overline',
} as const satisfies Record<string, TypeScaleKey>;

export const iconSize = { xs: 12, sm: 14, md: 16, lg: 20, xl: 26, brand: 22 } as const;
export type IconSizeKey = keyof typeof iconSize;

export const motion = { quick: '120ms', curve: 'cubic-bezier(0.2, 0, 0, 1)' } as const;

export const zLayer = { appBar: 1100, drawer: 1200, dialog: 1300, toast: 1400, tooltip: 1500 } as const;

export const focusOutlineOffset = 2;
