import { createRoot } from 'react-dom/client';
import { applyLocale, initialLocale } from '../locale';
import { PageRoot } from './PageFrame';
import { ownLabel } from './shell';
import { loadView } from './views';

// Label first, then the language and direction, then the first draw: nothing is ever drawn in
// the wrong language or direction. The window's own view is loaded before that draw.
export async function startPage(root: HTMLElement | null = document.getElementById('root')): Promise<void> {
  const label = ownLabel();
  const locale = initialLocale();
  applyLocale(locale);
  if (!root) throw new Error('the page has no element "root"');
  await loadView(label);
  createRoot(root).render(<PageRoot label={label} initialLocale={locale} />);
}
