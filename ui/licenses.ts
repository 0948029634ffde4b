// Writes the licence texts of every package whose code ends up in the page script, so they ship
// with the program (the fonts' licences are copied beside them by the build).
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import type { Plugin } from 'vite';

function packageRoot(id: string): string | undefined {
  const m = /^(.*\/node_modules\/(?:@[^/]+\/)?[^/]+)\//.exec(id);
  return m?.[1];
}

export function bundledLicenses(outFile: string | undefined): Plugin {
  return {
    name: 'movrel-bundled-licenses',
    apply: 'build',
    generateBundle() {
      if (!outFile) return;
      const roots = new Set<string>();
      for (const id of this.getModuleIds()) {
        const root = packageRoot(id.replace(/^\0/, ''));
        if (root) roots.add(root);
      }
      const sections = [...roots]
        .map((root) => {
          const pkg = JSON.parse(readFileSync(join(root, 'package.json'), 'utf8')) as { name: string; version: string; license?: string };
          const file = readdirSync(root).find((f) => /^(licen[cs]e|copying)(\.(md|txt))?$/i.test(f));
          const text = file ? readFileSync(join(root, file), 'utf8').trim() : `Licence: ${pkg.license ?? 'unknown'}`;
          return { name: pkg.name, text: `${pkg.name} ${pkg.version} (${pkg.license ?? 'unknown'})\n\n${text}\n` };
        })
        .sort((a, b) => a.name.localeCompare(b.name));
      if (!existsSync(dirname(outFile))) mkdirSync(dirname(outFile), { recursive: true });
      writeFileSync(outFile, sections.map((s) => s.text).join('\n' + '-'.repeat(72) + '\n\n'));
    },
  };
}
