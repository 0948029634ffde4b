import type { TFunction } from 'i18next';
import type { Locale } from './locale';

type Translate = TFunction | ((key: string, values?: Record<string, unknown>) => string);

const MIB = 1_048_576;
const GIB = 1_073_741_824;

// Both languages write the digits 0-9.
export function withLatinDigits(locale: Locale): string {
  return `${locale}-u-nu-latn`;
}

export function formatDateTime(at: Date | number | string, locale: Locale): string {
  return new Intl.DateTimeFormat(withLatinDigits(locale), { dateStyle: 'medium', timeStyle: 'short' }).format(
    typeof at === 'string' ? new Date(at) : at,
  );
}

export function formatDuration(minutes: number, t: Translate): string {
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  if (hours === 0) return t('tray.duration.minutes', { minutes: rest });
  return t('tray.duration.hoursMinutes', { hours, minutes: String(rest).padStart(2, '0') });
}

// Binary multiples labelled MB and GB; anything under half a MiB still reads 1 MB.
export function formatSize(bytes: number, t: Translate, locale: Locale): string {
  const number = new Intl.NumberFormat(withLatinDigits(locale), { maximumFractionDigits: 1 });
  if (bytes >= GIB) return `${number.format(bytes / GIB)} ${t('tray.units.gb')}`;
  return `${number.format(Math.max(1, Math.round(bytes / MIB)))} ${t('tray.units.mb')}`;
}

export function formatList(items: readonly string[], locale: Locale): string {
  return new Intl.ListFormat(withLatinDigits(locale), { style: 'long', type: 'conjunction' }).format(items);
}

export function percentOf(part: number, total: number): number {
  return total > 0 ? Math.min(100, Math.floor((part * 100) / total)) : 0;
}

// First-strong isolate: a name keeps its own order inside a sentence of the other direction.
export function isolate(text: string): string {
  return `\u2068${text}\u2069`;
}
