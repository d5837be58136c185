import js from "@eslint/js";
import pluginQuery from "@tanstack/eslint-plugin-query";
import reactHooks from "eslint-plugin-react-hooks";
import { defineConfig, globalIgnores } from "eslint/config";
import globals from "globals";
import tseslint from "typescript-eslint";

export default defineConfig([
  globalIgnores(["dist", "test-results"]),
  {
    files: ["**/*.{ts,tsx,js,mjs}"],
    extends: [
      js.configs.recommended,
      tseslint.configs.recommended,
      reactHooks.configs.flat.recommended,
      pluginQuery.configs["flat/recommended-strict"],
    ],
    rules: {
      // A leading underscore names what a signature or a loop needs but the body does not read.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
      // These two guard what the React Compiler memoises, and the page is not compiled by it: it runs
      // on Preact. Refs read while drawing (measured row heights, the log's view) stand for state
      // that a counter redraws, and the effects that set state reset or follow what came in anew.
      "react-hooks/refs": "off",
      "react-hooks/set-state-in-effect": "off",
    },
  },
  {
    // The compiler checks names in TypeScript.
    files: ["**/*.{ts,tsx}"],
    rules: { "no-undef": "off" },
  },
  {
    files: ["scripts/**", "*.config.{js,ts}"],
    languageOptions: { globals: globals.node },
  },
  {
    // Tests spell keys out to pin them, and make queries of their own.
    files: ["**/*.test.{ts,tsx}", "src/test/**"],
    rules: { "@tanstack/query/prefer-query-options": "off" },
  },
]);
