/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { dependencyLicenses } from './build-tools/dependencyLicenses.ts';

// The library chunks keep stable names so the entry page can preload the two it always needs
// (the user-interface library and the dialog primitives); the code editor and the graph layout
// stay out of the entry graph and load with the screens that use them.
const libraryChunks: { name: string; test: RegExp; includeDependenciesRecursively?: boolean }[] = [
  { name: 'vendor-react', test: /[\\/]node_modules[\\/](react|react-dom|scheduler)[\\/]/ },
  {
    name: 'vendor-radix',
    test: /[\\/]node_modules[\\/](@radix-ui|react-remove-scroll|react-remove-scroll-bar|react-style-singleton|use-callback-ref|use-sidecar|aria-hidden|get-nonce|detect-node-es|tslib)[\\/]/,
  },
  {
    name: 'vendor-codemirror',
    test: /[\\/]node_modules[\\/](@codemirror|@lezer|codemirror|style-mod|w3c-keyname|crelt|@marijn)[\\/]/,
  },
  { name: 'vendor-dagre', test: /[\\/]node_modules[\\/](dagre|@dagrejs|graphlib|lodash|lodash-es)[\\/]/ },
  // The job runner and transfer-dialog helpers shared by the transfer screens. Their dependencies (the
  // transport, the stores) belong to the entry; pulling them in would make the entry load this chunk.
  { name: 'kit', test: /[\\/]src[\\/]kit[\\/]/, includeDependenciesRecursively: false },
];

export default defineConfig({
  plugins: [react(), tailwindcss(), dependencyLicenses(import.meta.dirname)],
  // The page is served from the root of its own origin (the window's scheme or the loopback host).
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // Fonts and images stay files: the content security policy allows data: addresses, but separate
    // files are cached and keep the style sheet small.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        codeSplitting: {
          groups: libraryChunks.map((group, index) => ({ ...group, priority: 100 - index })),
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
    // Worker threads start far faster than forked processes; on a loaded machine a forked worker
    // can miss the runner's start deadline before any test has run.
    pool: 'threads',
    maxWorkers: 2,
    // A first render in jsdom takes seconds on a loaded two-core machine; the default five is for
    // tests that wait on nothing.
    testTimeout: 30_000,
  },
});
