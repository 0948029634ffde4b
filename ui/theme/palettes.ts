export type Mode = 'light' | 'dark';

export interface ToneColours {
  readonly fill: string;
  readonly text: string;
  readonly border: string;
  readonly dot: string;
}

export const TONES = ['info', 'ok', 'warn', 'bad', 'neutral', 'recording'] as const;
export type Tone = (typeof TONES)[number];

export const STATUSES = ['success', 'warning', 'error', 'info'] as const;
export type Status = (typeof STATUSES)[number];

export interface Palette {
  readonly ink: string;
  readonly inkHover: string;
  readonly paper: string;
  readonly canvas: string;
  readonly surface: string;
  readonly raised: string;
  readonly rail: string;
  readonly rule: string;
  readonly edge: string;
  readonly line: string;
  readonly accent: string;
  readonly accentInk: string;
  readonly inkSecondary: string;
  readonly inkMuted: string;
  readonly lineStrong: string;
  readonly lineDecor: string;
  readonly soft: string;
  readonly accentSoft: string;
  readonly accentHover: string;
  readonly scrim: string;
  readonly shade: string;
  readonly statusFill: { readonly [S in Status]: string };
  readonly statusText: { readonly [S in Status]: string };
  readonly tone: { readonly [T in Tone]: ToneColours };
  readonly avatarTones: readonly { readonly fill: string; readonly text: string }[];
  readonly searchHit: { readonly fill: string; readonly text: string };
}

function tone(fill: string, text: string, border: string, dot: string): ToneColours {
  return { fill, text, border, dot };
}

const lightBad = tone('#FDECEC', '#B01C1C', '#F3C4C4', '#EF4444');
const darkBad = tone('#3B171D', '#FCA5A5', '#6B2A33', '#EF4444');

export const lightPalette: Palette = {
  ink: '#11163A',
  inkHover: '#262C55',
  paper: '#FAF6F1',
  canvas: '#FFFFFF',
  surface: '#FFFFFF',
  raised: '#FFFFFF',
  rail: '#F6F7F9',
  rule: '#E4E6EB',
  edge: '#D6D9E0',
  line: '#E8E1D8',
  accent: '#E8603C',
  accentInk: '#B5432A',
  inkSecondary: '#4A5068',
  inkMuted: '#5E6377',
  lineStrong: '#80859A',
  lineDecor: '#D6CDC1',
  soft: '#F0F1F4',
  accentSoft: '#FBEAE3',
  accentHover: '#DB5A33',
  scrim: 'rgba(17, 22, 58, 0.4)',
  shade: '#11163A',
  statusFill: { success: '#10B981', warning: '#F59E0B', error: '#EF4444', info: '#2A2F57' },
  statusText: { success: '#05684A', warning: '#93460A', error: '#B01C1C', info: '#2A2F57' },
  tone: {
    info: tone('#EEF0F6', '#2A2F57', '#D9DCE8', '#2A2F57'),
    ok: tone('#E6F6EF', '#05684A', '#A7E3CB', '#10B981'),
    warn: tone('#FEF3E2', '#93460A', '#F7D49A', '#F59E0B'),
    bad: lightBad,
    neutral: tone('#F0F1F4', '#4A5068', '#D6D9E0', '#8A8FA3'),
    recording: lightBad,
  },
  avatarTones: [
    { fill: '#E0F2FE', text: '#075985' },
    { fill: '#EDE9FE', text: '#5B21B6' },
    { fill: '#FEF3C7', text: '#92400E' },
    { fill: '#DCFCE7', text: '#166534' },
    { fill: '#FBEAE3', text: '#A23821' },
  ],
  searchHit: { fill: '#FDE7B0', text: '#11163A' },
};

export const darkPalette: Palette = {
  ink: '#EDEEF3',
  inkHover: '#D5D8E3',
  paper: '#0E1230',
  canvas: '#10131F',
  surface: '#151827',
  raised: '#1C2032',
  rail: '#0C0E18',
  rule: '#272B3E',
  edge: '#33384E',
  line: '#3F4790',
  accent: '#E8603C',
  accentInk: '#FF9977',
  inkSecondary: '#B2B7C9',
  inkMuted: '#9AA0B5',
  lineStrong: '#737A96',
  lineDecor: '#3B4280',
  soft: '#1F2335',
  accentSoft: '#33202A',
  accentHover: '#DB5A33',
  scrim: 'rgba(4, 6, 14, 0.6)',
  shade: '#02030C',
  statusFill: { success: '#10B981', warning: '#F59E0B', error: '#EF4444', info: '#8B92D9' },
  statusText: { success: '#6EE7B7', warning: '#FBBF24', error: '#FCA5A5', info: '#C9CDF0' },
  tone: {
    info: tone('#1E2542', '#C9CDF0', '#2E3662', '#8B92D9'),
    ok: tone('#0F2E26', '#6EE7B7', '#1F5C4A', '#10B981'),
    warn: tone('#33270F', '#FBBF24', '#5C4515', '#F59E0B'),
    bad: darkBad,
    neutral: tone('#22263A', '#C1C5D4', '#343A52', '#7B82A6'),
    recording: darkBad,
  },
  avatarTones: [
    { fill: '#0C3550', text: '#7DD3FC' },
    { fill: '#2E2064', text: '#C4B5FD' },
    { fill: '#3A2A0C', text: '#FCD34D' },
    { fill: '#0F3A30', text: '#86EFAC' },
    { fill: '#3B1E2A', text: '#FF9977' },
  ],
  searchHit: { fill: '#5A4A12', text: '#FAF6F1' },
};

export const palettes: { readonly [M in Mode]: Palette } = { light: lightPalette, dark: darkPalette };

// Shadow recipes: (vertical offset px, blur px, strength) per entry.
export type ShadowRecipe = readonly (readonly [number, number, number])[];

export const effects = {
  shadow: {
    overlay: { light: [[1, 3, 0.06], [12, 32, 0.14]], dark: [[1, 3, 0.5], [16, 40, 0.55]] },
    bar: { light: [[1, 2, 0.04], [6, 16, 0.08]], dark: [[1, 2, 0.4], [6, 16, 0.4]] },
  } as { readonly [K in 'overlay' | 'bar']: { readonly [M in Mode]: ShadowRecipe } },
  inkState: {
    light: { hover: 0.04, pressed: 0.08, selected: 0.06 },
    dark: { hover: 0.06, pressed: 0.1, selected: 0.09 },
  } as { readonly [M in Mode]: { readonly hover: number; readonly pressed: number; readonly selected: number } },
  focusRing: { width: 3, strength: 0.18 },
} as const;
