// Writes a make-style dependency file naming every source file the page build read (outside
// node_modules), so the program's build rebuilds the pages whenever any of them changes, also
// files outside ui/ such as a shared catalogue.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, isAbsolute } from 'node:path';
import type { Plugin } from 'vite';

const escape = (path: string) => path.replace(/([ #$])/g, '\\$1');

export function dependencyFile(target: string | undefined, outFile: string | undefined): Plugin {
  return {
    name: 'movrel-dependency-file',
    apply: 'build',
    generateBundle() {
      if (!target || !outFile) return;
      const files = [...this.getModuleIds()]
        .map((id) => id.split('?')[0]!)
        .filter((id) => isAbsolute(id) && !id.includes('/node_modules/'))
        .sort();
      mkdirSync(dirname(outFile), { recursive: true });
      writeFileSync(outFile, `${escape(target)}: ${files.map(escape).join(' \\\n  ')}\n`);
    },
  };
}
