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
  },
});
