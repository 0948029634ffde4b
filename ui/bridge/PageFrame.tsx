import { useLayoutEffect, useMemo, useRef } from 'react';
import { CacheProvider } from '@emotion/react';
import CssBaseline from '@mui/material/CssBaseline';
import { ThemeProvider } from '@mui/material/styles';
import { WindowFrame } from '../components/WindowFrame';
import { applyLocale, directionOf, initialLocale, type Locale } from '../locale';
import { buildTheme } from '../theme';
import { styleCaches } from './caches';
import { AppearanceContext, useAppearance, useSnapshot } from './hooks';
import type { Appearance, AppSnapshot } from './types';
import { viewsByLabel, type View } from './views';

export interface PageFrameProps {
  readonly label: string;
  readonly snapshot: AppSnapshot | undefined;
  readonly locale: Locale;
  readonly appearance: Appearance;
  readonly failed: boolean;
  readonly views?: { readonly [label: string]: View | undefined };
}

export function PageFrame({ label, snapshot, locale, appearance, failed, views = viewsByLabel }: PageFrameProps) {
  const direction = directionOf(locale);
  const theme = useMemo(() => buildTheme({ mode: appearance.mode, direction }), [appearance.mode, direction]);

  // The first draw is already in the right language; later changes land before the next paint,
  // so texts, direction and styles switch in one step.
  const firstDraw = useRef(true);
  if (firstDraw.current) {
    firstDraw.current = false;
    applyLocale(locale);
  }
  useLayoutEffect(() => {
    applyLocale(locale);
  }, [locale]);
  useLayoutEffect(() => {
    document.documentElement.style.colorScheme = appearance.mode;
  }, [appearance.mode]);

  const View = views[label];
  if (!View) return null;
  return (
    <CacheProvider value={direction === 'rtl' ? styleCaches.mvrtl : styleCaches.mv}>
      <ThemeProvider theme={theme}>
        <AppearanceContext.Provider value={appearance}>
          <CssBaseline enableColorScheme={false} />
          {failed && !snapshot ? (
            <WindowFrame label={label} titleKey="windows.stateError.message" />
          ) : (
            <View snapshot={snapshot} />
          )}
        </AppearanceContext.Provider>
      </ThemeProvider>
    </CacheProvider>
  );
}

export interface PageRootProps {
  readonly label: string;
  readonly initialLocale?: Locale;
  readonly views?: PageFrameProps['views'];
}

export function PageRoot({ label, initialLocale: initial = initialLocale(), views }: PageRootProps) {
  const { snapshot, error } = useSnapshot();
  const appearance = useAppearance();
  return (
    <PageFrame
      label={label}
      snapshot={snapshot}
      locale={snapshot?.locale ?? initial}
      appearance={appearance}
      failed={!snapshot && error !== undefined}
      views={views}
    />
  );
}
