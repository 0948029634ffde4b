import i18next, { type i18n, type TOptions } from 'i18next';
import { initReactI18next } from 'react-i18next';
import { catalogues, defaultProductName } from './catalogue';

export type Locale = 'en' | 'ar';
export type Direction = 'ltr' | 'rtl';

export function directionOf(locale: Locale): Direction {
  return locale === 'ar' ? 'rtl' : 'ltr';
}

// Browser languages come in lower case, so a plain prefix test is enough ("arn-CL" counts too).
export function initialLocale(language: string | undefined = globalThis.navigator?.language): Locale {
  return language?.startsWith('ar') ? 'ar' : 'en';
}

function options(lng: Locale) {
  return {
    lng,
    fallbackLng: 'en',
    resources: { en: { translation: catalogues.en }, ar: { translation: catalogues.ar } },
    // Resources are in the bundle: no waiting, the first draw is already translated.
    initAsync: false,
    // Keys are built from native values ("tray.attention." + a code): no namespace may be read
    // out of them.
    nsSeparator: false as const,
    interpolation: {
      prefix: '{',
      suffix: '}',
      // React writes every text as a text node, so escaping here would only show entities.
      escapeValue: false,
      defaultVariables: { productName: defaultProductName },
      // An inserted value is never read again as a template.
      skipOnVariables: true,
    },
    // A caller's default text is often an outside name; it is shown as it stands, not read
    // as a template.
    parseMissingKeyHandler: (key: string, _filled: string | undefined, opts?: TOptions) => {
      const given = opts?.defaultValue;
      return typeof given === 'string' ? given : key;
    },
  };
}

let instance: i18n | undefined;

// Sets the translation up on the first call; later calls only switch the language. Every call
// puts the direction and language on <html>, so portals (menus, pop-overs) follow it too.
export function applyLocale(locale: Locale, doc: Document = document): i18n {
  if (!instance) {
    instance = i18next.createInstance();
    instance.use(initReactI18next);
    void instance.init(options(locale));
  } else if (instance.language !== locale) {
    void instance.changeLanguage(locale);
  }
  const root = doc.documentElement;
  root.dir = directionOf(locale);
  root.lang = locale;
  return instance;
}
