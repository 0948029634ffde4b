export * from './tokens';
export * from './palettes';
export * from './colour';
export * from './layers';
export { textStyle, transition } from './typography';
export { buildTheme, variantMapping, type ThemeInput } from './theme';
