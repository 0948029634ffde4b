import { defineConfig, mergeConfig } from 'vitest/config';
import { pageConfig } from './vite.config';

export default defineConfig(
  mergeConfig(pageConfig, {
    test: {
      projects: [
        {
          extends: true,
          test: {
            name: 'unit',
            environment: 'jsdom',
            // A whole window drawn in jsdom can take seconds on a loaded machine; a bound stays
            // so that a hung test still fails.
            testTimeout: 30_000,
            setupFiles: ['./fixtures/turn.ts'],
            include: ['**/*.test.{ts,tsx}'],
            exclude: ['node_modules/**', 'dist/**', 'e2e/**'],
          },
        },
        {
          // Drives the system's Chromium against the built pages, served with the program's headers.
          extends: true,
          test: {
            name: 'chromium',
            environment: 'node',
            include: ['e2e/**/*.test.ts'],
            testTimeout: 60_000,
            // Building a gallery takes long while other builds and tests share the machine.
            hookTimeout: 180_000,
          },
        },
      ],
    },
  }),
);
