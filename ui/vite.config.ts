// Builds the front end into dist/, which the C++ build embeds into the program.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  // The page is served from the root of its own origin (custom scheme or the headless host).
  base: '/',
  server: { port: 1430, strictPort: true },
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'preact' },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // One script and one style sheet: the page's policy only trusts files it serves itself.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
