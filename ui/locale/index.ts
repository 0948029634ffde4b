export { catalogues, defaultProductName, type CatalogueTree } from './catalogue';
export { applyLocale, directionOf, initialLocale, type Direction, type Locale } from './locale';
export { formatDateTime, formatDuration, formatList, formatSize, isolate, percentOf, withLatinDigits } from './format';
