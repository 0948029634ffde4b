import { createRoot } from 'react-dom/client';
import { applyLocale, initialLocale } from '../locale';
import { PageRoot } from './PageFrame';
import { ownLabel } from './shell';

// Label first, then the language and direction, then the first draw: nothing is ever drawn in
// the wrong language or direction.
export function startPage(root: HTMLElement | null = document.getElementById('root')): void {
  const label = ownLabel();
  const locale = initialLocale();
  applyLocale(locale);
  if (!root) throw new Error('the page has no element "root"');
  createRoot(root).render(<PageRoot label={label} initialLocale={locale} />);
}
