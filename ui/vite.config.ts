import { execFileSync } from 'node:child_process';
import { defineConfig, type UserConfig } from 'vite';
import { dependencyFile } from './build-deps';
import { bundledLicenses } from './licenses';

// The settings window names the source revision the page was built from; a build outside a
// checkout (or with MOVREL_BUILD_LABEL set) says so instead.
function buildLabel(): string {
  if (process.env.MOVREL_BUILD_LABEL) return process.env.MOVREL_BUILD_LABEL;
  try {
    return execFileSync('git', ['rev-parse', '--short=7', 'HEAD'], { cwd: import.meta.dirname, encoding: 'utf8' }).trim();
  } catch {
    return 'unknown';
  }
}

// One page, one script, one style sheet: the program embeds exactly what this build writes, and
// the page names its assets by absolute "/assets/…" paths on the app's own origin.
export const pageConfig: UserConfig = {
  root: import.meta.dirname,
  base: '/',
  publicDir: false,
  plugins: [
    bundledLicenses(process.env.MOVREL_UI_LICENSES_FILE),
    dependencyFile(process.env.MOVREL_UI_DEPFILE_TARGET, process.env.MOVREL_UI_DEPFILE),
  ],
  esbuild: { jsx: 'automatic', jsxImportSource: 'react' },
  define: { __MOVREL_BUILD__: JSON.stringify(buildLabel()) },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: process.env.MOVREL_UI_OUT_DIR ?? 'dist',
    emptyOutDir: true,
    target: ['es2022', 'safari16'],
    // Inline data would need a looser policy; every asset stays a file.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 1024,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: 'assets/index-[hash:8].js',
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith('.css'))
            ? 'assets/index-[hash:8][extname]'
            : 'assets/[name]-[hash:8][extname]',
      },
      onwarn(warning, warn) {
        // The component library marks its files "use client"; a single bundle has no use for it.
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
    },
  },
};

export default defineConfig(pageConfig);
