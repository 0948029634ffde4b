import { fontWeight, motion, type TypeScaleEntry } from './tokens';

export interface TextStyle {
  readonly fontSize: string;
  readonly fontWeight: number;
  readonly lineHeight: number;
  readonly letterSpacing: string;
  readonly textTransform: 'none' | 'uppercase';
}

export function textStyle(entry: TypeScaleEntry): TextStyle {
  return {
    fontSize: `${entry.size}px`,
    fontWeight: fontWeight[entry.weight],
    lineHeight: entry.lineHeight,
    letterSpacing: entry.letterSpacing ?? 'normal',
    textTransform: entry.textTransform ?? 'none',
  };
}

export function transition(...properties: string[]): string {
  return properties.map((property) => `${property} ${motion.quick} ${motion.curve}`).join(', ');
}
