import { afterEach, describe, expect, it } from 'vitest';
import { applyLocale, directionOf, initialLocale, type Locale } from './locale';
import { catalogues, type CatalogueTree } from './catalogue';
import { formatDateTime, formatDuration, formatList, formatSize, isolate, percentOf } from './format';

afterEach(() => {
  applyLocale('en');
});

function keysOf(tree: object, prefix = ''): string[] {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === 'string' ? [prefix + key] : keysOf(value as object, `${prefix}${key}.`),
  );
}

function textAt(tree: CatalogueTree, key: string): unknown {
  return key.split('.').reduce<unknown>((node, part) => (node as CatalogueTree)[part], tree);
}

describe('choosing the locale', () => {
  it.each([
    ['ar', 'ar'],
    ['ar-eg', 'ar'],
    ['arn-cl', 'ar'],
    ['en-gb', 'en'],
    ['fr-fr', 'en'],
    [undefined, 'en'],
  ] as const)('browser language %s gives %s', (language, locale) => {
    expect(initialLocale(language)).toBe(locale);
  });

  it('puts the direction and language on the document and back', () => {
    const i18n = applyLocale('ar');
    expect([document.documentElement.dir, document.documentElement.lang, i18n.language]).toEqual(['rtl', 'ar', 'ar']);
    expect(i18n.t('windows.stateError.message')).toBe(textAt(catalogues.ar, 'windows.stateError.message'));
    applyLocale('en');
    expect([document.documentElement.dir, document.documentElement.lang]).toEqual(['ltr', 'en']);
    expect(i18n.t('windows.stateError.message')).toBe("The app's state could not be read.");
    expect(directionOf('ar')).toBe('rtl');
    expect(directionOf('en')).toBe('ltr');
  });

  it('reads the same catalogue in both languages, key for key', () => {
    const en = keysOf(catalogues.en);
    expect(en).toHaveLength(329);
    expect(keysOf(catalogues.ar)).toEqual(en);
  });
});

describe('looking texts up', () => {
  const t = (...args: Parameters<ReturnType<typeof applyLocale>['t']>) => applyLocale('en').t(...args);

  it.each([
    ['fills the product name without being given it', ['windows.settings.title'], 'Movrel settings'],
    ['keeps a placeholder nobody gave', ['tray.status.callNotRecorded'], '{app} call is on and is not being recorded.'],
    ['empties a placeholder given without a value', ['tray.status.callNotRecorded', { app: undefined }], ' call is on and is not being recorded.'],
    ['writes numbers plainly, a count included', ['tray.status.sending', { sent: 1234, total: 5000, count: 5000 }], 'Sending 1234 of 5000 pieces'],
    ['shows an unknown key itself', ['tray.attention.not_a_code'], 'tray.attention.not_a_code'],
    ['reads no namespace out of a built key', ['tray.attention.a:b'], 'tray.attention.a:b'],
    ['shows the default text of an unknown key', ['tray.sentTo.x', 'Team {productName} $t(tray.untitled)'], 'Team {productName} $t(tray.untitled)'],
  ] as const)('%s', (_name, args, expected) => {
    expect(t(...(args as unknown as [string]))).toBe(expected);
  });

  it('never reads an inserted value as a template or as markup', () => {
    const value = '{productName} $t(tray.untitled) <b>{app}</b> &amp;';
    expect(t('tray.status.callNotRecorded', { app: value })).toBe(`${value} call is on and is not being recorded.`);
  });

  it('falls back to English for a key the Arabic tree lacks', () => {
    const i18n = applyLocale('ar');
    i18n.addResource('en', 'translation', 'probe.onlyEnglish', 'English only');
    try {
      expect(i18n.t('probe.onlyEnglish')).toBe('English only');
    } finally {
      i18n.removeResourceBundle('en', 'translation');
      i18n.addResourceBundle('en', 'translation', catalogues.en);
    }
  });
});

describe('formatting', () => {
  const en = applyLocale('en').getFixedT('en');
  const ar = applyLocale('en').getFixedT('ar');

  it.each([
    [0, '0 min'],
    [59, '59 min'],
    [60, '1 h 00 min'],
    [125, '2 h 05 min'],
  ])('%i minutes read %s', (minutes, text) => {
    expect(formatDuration(minutes, en)).toBe(text);
  });

  it.each([
    [0, '1 MB'],
    [1_572_864, '2 MB'],
    [1_073_741_823, '1,024 MB'],
    [1_073_741_824, '1 GB'],
    [1_610_612_736, '1.5 GB'],
  ])('%i bytes read %s', (bytes, text) => {
    expect(formatSize(bytes, en, 'en')).toBe(text);
  });

  it.each([
    [5, 0, 0],
    [150, 100, 100],
    [1, 3, 33],
    [2, 3, 66],
  ])('%i of %i is %i percent', (part, total, percent) => {
    expect(percentOf(part, total)).toBe(percent);
  });

  it('writes the digits 0-9 in Arabic too', () => {
    const arabicDigits = /[\u0660-\u0669\u06F0-\u06F9]/;
    const texts = [
      formatDateTime(new Date(2026, 11, 16, 14, 5), 'ar'),
      formatSize(1_610_612_736, ar, 'ar'),
      formatSize(1_073_741_823, ar, 'ar'),
      formatDuration(125, ar),
      ar('tray.status.sending', { sent: 7, total: 12 }),
    ];
    for (const text of texts) {
      expect(text).not.toMatch(arabicDigits);
      expect(text).toMatch(/[0-9]/);
    }
    expect(formatSize(1_610_612_736, ar, 'ar')).toContain('1.5');
  });

  it('dates and lists follow the locale', () => {
    const at = new Date(2026, 11, 16, 14, 5);
    expect(formatDateTime(at, 'en')).toMatch(/Dec 16, 2026.*2:05/);
    const cases: [Locale, string][] = [
      ['en', 'email, webhook, and AMS'],
      ['ar', 'email وwebhook وAMS'],
    ];
    for (const [locale, text] of cases) expect(formatList(['email', 'webhook', 'AMS'], locale)).toBe(text);
  });

  it('isolates a name so it keeps its order inside the other direction', () => {
    const sentence = applyLocale('ar').t('tray.status.callNotRecorded', { app: isolate('Zoom (beta)') });
    expect(sentence).toContain('\u2068Zoom (beta)\u2069');
    expect(isolate('x')).toBe('\u2068x\u2069');
  });
});
