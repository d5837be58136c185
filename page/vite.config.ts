/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The program embeds exactly five assets, so the build makes one script and one stylesheet
// and inlines anything small rather than emitting further files.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 100_000,
    rollupOptions: {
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
    // Generous bounds: the first test of a file also pays for loading the page's modules, which
    // takes seconds on a busy two-core machine.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
