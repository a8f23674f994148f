import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The entry script and the chunks of the pages read on their first visit,
// one style sheet and the font files: the native side embeds whatever lands in dist/,
// and the entry page must carry no inline script so the content security policy can
// name the entry by its hash (the chunks load from the page's own origin).
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4000,
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "scripts/**/*.test.mjs"],
  },
});
