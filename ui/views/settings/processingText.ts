// The texts and small rules of the on-device transcription section, apart from the drawing.
import { isolate, percentOf } from '../../locale';
import type { LanguageRoute, ModelRow, Source } from './records';

type Translate = (key: string, values?: Record<string, unknown>) => string;

// Assistive technology hears a progress at most five times: at 0, 25, 50, 75 and 100.
export function announcedPercent(percent: number): number {
  return Math.floor(percent / 25) * 25;
}

export function progressOf(received: number, total: number): { readonly percent: number; readonly announced: number } {
  const percent = percentOf(received, total);
  return { percent, announced: announcedPercent(percent) };
}

const oneDecimal = (n: number) => (Math.round(n * 10) / 10).toFixed(1);

export function gigabytes(bytes: number): string {
  return oneDecimal(bytes / 1e9);
}

export function modelSizeText(t: Translate, bytes: number): string {
  if (bytes >= 1e9) return t('settings.processing.models.gb', { size: gigabytes(bytes) });
  return t('settings.processing.models.mb', { size: Math.max(1, Math.round(bytes / 1e6)) });
}

export function modelSourceText(t: Translate, source: Source | null | undefined): string {
  if (!source) return '';
  if (source.app) return t('settings.processing.found.from', { app: isolate(source.app) });
  return t('settings.processing.found.foundIn', { folder: isolate(source.folder) });
}

function sameRoute(a: LanguageRoute, b: LanguageRoute): boolean {
  if (a.kind !== b.kind) return false;
  if ((a.kind === 'model' || a.kind === 'checking') && (b.kind === 'model' || b.kind === 'checking')) {
    return a.model === b.model && a.own === b.own;
  }
  return true;
}

function routeModelLabel(t: Translate, route: { readonly model: string; readonly own: boolean; readonly source: Source | null }): string {
  if (route.own) return t('settings.processing.card.own');
  if (route.source?.app) return t('settings.processing.card.fromApp', { model: isolate(route.model), app: isolate(route.source.app) });
  return isolate(route.model);
}

function routeSentence(t: Translate, prefix: 'both' | 'english' | 'arabic', route: LanguageRoute): string | undefined {
  const key = `settings.processing.card.${prefix}`;
  switch (route.kind) {
    case 'model':
      return t(`${key}Model`, { model: routeModelLabel(t, route) });
    case 'checking':
      return t(`${key}Checking`, { model: routeModelLabel(t, route) });
    case 'downloading':
      return t(`${key}Downloading`, { percent: percentOf(route.received, route.total) });
    case 'server':
      return t(`${key}Server`);
    default:
      return undefined;
  }
}

export function routeCardText(t: Translate, routes: { readonly english: LanguageRoute; readonly arabic: LanguageRoute }): string {
  const { english, arabic } = routes;
  const same = sameRoute(english, arabic);
  if (english.kind === 'model' && same) return t('settings.processing.card.both', { model: routeModelLabel(t, english) });
  const ready = english.kind === 'model' || arabic.kind === 'model';
  const sentences = same
    ? [routeSentence(t, 'both', english)]
    : [routeSentence(t, 'english', english), routeSentence(t, 'arabic', arabic)];
  return [t(ready ? 'settings.processing.card.ready' : 'settings.processing.card.gettingReady'), ...sentences]
    .filter((s): s is string => s !== undefined)
    .join(' ');
}

export const servesBothLanguages = (row: ModelRow) => row.serves === 'arabic_and_english' && (row.own || row.arabic);
export const canServeEnglish = (row: ModelRow) => row.serves === 'english' || servesBothLanguages(row);

// The path to send for a choice in the English group, or undefined when the choice sends nothing.
// A row that serves both languages is the model English calls fall back to: no separate pick.
export function englishPick(rows: readonly ModelRow[], path: string): { readonly path: string | null } | undefined {
  const row = rows.find((r) => r.path === path);
  if (!row || row.english || !canServeEnglish(row)) return undefined;
  return { path: servesBothLanguages(row) ? null : row.path };
}
