/// <reference types="vitest/config" />
import { defineConfig } from "vite";

// The page is served by the UI server at "/" and its files under "/assets/";
// everything must load as separate files, since the page's policy forbids
// inline scripts.
export default defineConfig({
  base: "/",
  build: {
    target: "es2022",
    assetsDir: "assets",
    sourcemap: false,
    // Fonts stay files of their own, as the page's asset list names them.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1024,
    rolldownOptions: {
      onwarn(warning, warn) {
        // Libraries marked "use client": nothing to preserve in a page bundle.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
    },
  },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
  },
});
