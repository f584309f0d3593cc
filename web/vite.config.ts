import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import type { Plugin } from 'vite';

// The OCR engine's worker, its three LSTM-only cores (Chromium asks for the
// relaxed-SIMD one) and the English model are served from /tesseract/ of the
// interface itself: nothing is fetched from elsewhere at run time.
const require_ = createRequire(import.meta.url);
const packageDir = (name: string) => path.dirname(require_.resolve(`${name}/package.json`));
export const OCR_FILES: Record<string, () => string> = {
  'worker.min.js': () => path.join(packageDir('tesseract.js'), 'dist/worker.min.js'),
  'tesseract-core-lstm.wasm.js': () => path.join(packageDir('tesseract.js-core'), 'tesseract-core-lstm.wasm.js'),
  'tesseract-core-simd-lstm.wasm.js': () => path.join(packageDir('tesseract.js-core'), 'tesseract-core-simd-lstm.wasm.js'),
  'tesseract-core-relaxedsimd-lstm.wasm.js': () =>
    path.join(packageDir('tesseract.js-core'), 'tesseract-core-relaxedsimd-lstm.wasm.js'),
  'eng.traineddata.gz': () => path.join(packageDir('@tesseract.js-data/eng'), '4.0.0_best_int/eng.traineddata.gz'),
};

function ocrFiles(): Plugin {
  return {
    name: 'corvalunde-ocr-files',
    apply: 'build',
    generateBundle() {
      for (const [name, file] of Object.entries(OCR_FILES))
        this.emitFile({ type: 'asset', fileName: `tesseract/${name}`, source: readFileSync(file()) });
    },
  };
}

// The host embeds dist/ and serves it from its own loopback origin, so assets
// stay under /assets/ and the page keeps a single script and a single style sheet.
export default defineConfig({
  plugins: [react(), tailwindcss(), ocrFiles()],
  server: {
    port: 5183,
    strictPort: true,
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    setupFiles: ['src/test/setup.ts'],
    // Component tests start a DOM each; on a loaded two-core machine that alone can take seconds.
    testTimeout: 60000,
    // Importing the whole root for its test can itself take that long there.
    hookTimeout: 60000,
    // The whole suite runs these beside the browser tests: one fork per core
    // less one left forks waiting over a minute to start on a busy machine.
    maxWorkers: '50%',
  },
});
