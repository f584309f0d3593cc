import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// The host embeds dist/ and serves it from its own loopback origin, so assets
// stay under /assets/ and the page keeps a single script and a single style sheet.
export default defineConfig({
  plugins: [react(), tailwindcss()],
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
    // Component tests start a DOM each; on a loaded two-core machine that alone can take seconds.
    testTimeout: 20000,
  },
});
