/// <reference types="vitest/config" />
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import tailwindcss from "@tailwindcss/vite";

// The page is written against React's API and runs on Preact's compatibility layer, which is less
// than half the script to fetch, parse and run at start-up. Exact names, so that "react-dom/client"
// does not fall through to "react-dom".
const preact = [
  { find: /^react$/, replacement: "preact/compat" },
  { find: /^react-dom$/, replacement: "preact/compat" },
  { find: /^react-dom\/client$/, replacement: "preact/compat/client" },
  { find: /^react\/jsx-runtime$/, replacement: "preact/jsx-runtime" },
  { find: /^react\/jsx-dev-runtime$/, replacement: "preact/jsx-dev-runtime" },
];

// Under Vitest, libraries that import React are loaded through Vite (their ES builds, inlined) so
// that they too get Preact; Node would otherwise load React itself beside it.
const esBuild = (file: string) => fileURLToPath(new URL(`./node_modules/${file}`, import.meta.url));
const reactLibraries = ["@testing-library/react", "@tanstack/react-query", "react-router", "lucide-react"];

// react-router's package points every condition at its development build, whose dev-only checks
// the build cannot drop; its production build is the same code with them switched off.
const productionBuilds = [{ find: /^react-router$/, replacement: esBuild("react-router/dist/production/index.mjs") }];

// The program embeds exactly five assets, so the build makes one script and one stylesheet
// and inlines anything small rather than emitting further files.
export default defineConfig(({ command }) => ({
  // No React plugin: its Fast Refresh cannot update a Preact tree, so an edit while developing
  // reloads the page instead. JSX goes through esbuild to "react/jsx-runtime", i.e. Preact's.
  // An all-ASCII script (other characters as \u escapes) loads measurably faster in the web view
  // than one holding "…" or "·" as they are.
  plugins: [tailwindcss()],
  esbuild: { jsx: "automatic", jsxImportSource: "react", charset: "ascii" },
  resolve: { alias: command === "build" ? [...preact, ...productionBuilds] : preact },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 100_000,
    rollupOptions: {
      // Libraries mark their React modules "use client" for server components; a browser bundle
      // has no use for the directive, and Rollup dropping it is no fault of the build.
      onwarn(warning, warn) {
        if (warning.code === "MODULE_LEVEL_DIRECTIVE" && warning.message.includes('"use client"')) return;
        warn(warning);
      },
      output: {
        inlineDynamicImports: true,
        // With one stylesheet Vite would name it "style"; the program expects index-<hash>.css.
        assetFileNames: "assets/index-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    alias: [
      { find: /^react-dom\/test-utils$/, replacement: fileURLToPath(new URL("./src/test/act.ts", import.meta.url)) },
      { find: /^@testing-library\/react$/, replacement: esBuild("@testing-library/react/dist/@testing-library/react.esm.js") },
      { find: /^react-router$/, replacement: esBuild("react-router/dist/development/index.mjs") },
      { find: /^lucide-react$/, replacement: esBuild("lucide-react/dist/esm/lucide-react.mjs") },
    ],
    server: { deps: { inline: reactLibraries } },
    // Generous bounds: the first test of a file also pays for loading the page's modules, which
    // takes seconds on a busy two-core machine.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
}));
