// Builds the front end into dist/, which the C++ build embeds into the program.
import { defineConfig, type Plugin } from 'vitest/config';
import english from './locales/en.json' with { type: 'json' };

// The script must stay small without its dictionaries; the English one is part of the entry script, the
// others are chunks of their own that load only when chosen.
const SCRIPT_LIMIT_BYTES = 500 * 1024;

const utf8Length = (text: string) => new TextEncoder().encode(text).length;
const kb = (n: number) => (n / 1024).toFixed(1).padStart(7) + ' KB';

/** Prints the size of every script and style sheet, and fails the build when the script outgrows its limit. */
function reportSizes(): Plugin {
  const lines: string[] = [];
  let tooBig: string | null = null;
  const notOwnFile: string[] = [];
  return {
    name: 'lumivane-report-sizes',
    apply: 'build',
    generateBundle(_options, bundle) {
      lines.length = 0;
      notOwnFile.length = 0;
      for (const item of Object.values(bundle)) {
        if (item.type === 'asset') {
          if (item.fileName.endsWith('.css')) {
            const size = typeof item.source === 'string' ? utf8Length(item.source) : item.source.byteLength;
            lines.push(`style   ${kb(size)}  ${item.fileName}`);
          }
          continue;
        }
        const size = utf8Length(item.code);
        // Rendered lengths count UTF-16 units, like the code's own length (not its UTF-8 bytes, which differ for
        // dictionaries in other scripts).
        let dictionaries = 0;
        const held: string[] = [];
        for (const [id, mod] of Object.entries(item.modules)) {
          const m = /[\\/]locales[\\/]([^\\/]+)\.json$/.exec(id);
          if (!m) continue;
          dictionaries += mod.renderedLength;
          if (m[1] !== 'en') held.push(m[1]!);
        }
        const isDictionary = dictionaries > 0 && dictionaries >= item.code.length * 0.9;
        // Each language other than English is a file of its own, fetched only when chosen.
        if (held.length > 1 || (held.length === 1 && (!isDictionary || item.isEntry))) {
          notOwnFile.push(`${item.fileName} holds ${held.join(', ')}`);
        }
        if (isDictionary) {
          lines.push(`dictionary ${kb(size)}  ${item.fileName}`);
          continue;
        }
        // The bundled English dictionary, as its minified JSON text: what the script carries for it.
        const englishBytes = dictionaries > 0 ? utf8Length(JSON.stringify(english)) : 0;
        const own = size - englishBytes;
        lines.push(
          `script  ${kb(size)}  ${item.fileName}` +
            (englishBytes > 0 ? `  (English dictionary ${kb(englishBytes).trim()}, the rest ${kb(own).trim()})` : ''),
        );
        if (item.isEntry && own > SCRIPT_LIMIT_BYTES) {
          tooBig = `${item.fileName} is ${kb(own).trim()} without dictionaries; the limit is ${kb(SCRIPT_LIMIT_BYTES).trim()}`;
        }
      }
    },
    closeBundle() {
      console.log('\nfront end sizes (minified, before compression):');
      for (const line of lines.sort()) console.log('  ' + line);
      if (tooBig) throw new Error(tooBig);
      if (notOwnFile.length > 0) throw new Error(`dictionaries not in files of their own: ${notOwnFile.join('; ')}`);
    },
  };
}

export default defineConfig({
  // The page is served from the root of its own origin (custom scheme or the headless host).
  base: '/',
  // The tests also read the C++ sources beside the front end (the error keys the program answers with).
  server: { port: 1430, strictPort: true, fs: { allow: ['.', '../src'] } },
  esbuild: {
    jsx: 'automatic',
    jsxImportSource: 'preact',
  },
  plugins: [reportSizes()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // One script and one style sheet: the page's policy only trusts files it serves itself.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    // The entry script carries the English dictionary by design; its own budget is checked by reportSizes above,
    // so Vite's generic warning is set to that budget plus the dictionary (Vite counts kilobytes of 1000).
    chunkSizeWarningLimit: Math.ceil((SCRIPT_LIMIT_BYTES + utf8Length(JSON.stringify(english))) / 1000),
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
