import { defineConfig } from "vitest/config";

// The built page in Debian's Chromium; the page must have been built first (npm run build).
export default defineConfig({
  test: {
    environment: "jsdom",
    include: ["tests/browser/**/*.test.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
