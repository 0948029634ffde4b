import { lightPalette } from './palettes';

const HEX = /^#[0-9A-Fa-f]{6}$/;
const WHITE = '#FFFFFF';

function channels(colour: unknown): [number, number, number] {
  if (typeof colour !== 'string' || !HEX.test(colour)) {
    throw new Error(`Expected a #RRGGBB colour, got ${JSON.stringify(colour)}`);
  }
  return [1, 3, 5].map((at) => Number.parseInt(colour.slice(at, at + 2), 16)) as [number, number, number];
}

export function relativeLuminance(colour: string): number {
  const [r, g, b] = channels(colour).map((value) => {
    const c = value / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
}

export function contrastRatio(a: string, b: string): number {
  const [high, low] = [relativeLuminance(a), relativeLuminance(b)].sort((x, y) => y - x);
  return (high! + 0.05) / (low! + 0.05);
}

// The light palette's ink serves in both modes: dark-mode text on a light fill is ink too.
export function readableTextOn(colour: string): string {
  const ink = lightPalette.ink;
  return contrastRatio(ink, colour) >= contrastRatio(WHITE, colour) ? ink : WHITE;
}

export function withAlpha(colour: string, strength: number): string {
  const [r, g, b] = channels(colour);
  if (typeof strength !== 'number' || !(strength >= 0 && strength <= 1)) {
    throw new Error(`Expected a strength from 0 to 1, got ${JSON.stringify(strength)}`);
  }
  return `rgba(${r}, ${g}, ${b}, ${String(strength)})`;
}
