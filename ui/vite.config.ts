import { defineConfig } from "vitest/config";
import { svelte } from "@sveltejs/vite-plugin-svelte";

// The program embeds exactly one page, one script and one stylesheet under fixed names, so the
// build must not split code or CSS, and small library images (the map's controls) are inlined.
export default defineConfig(({ mode }) => ({
  base: "/",
  plugins: [svelte()],
  resolve: mode === "test" ? { conditions: ["browser"] } : undefined,
  build: {
    outDir: "dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 100_000,
    modulePreload: false,
    // One bundle by design (the program embeds it); its size is expected.
    chunkSizeWarningLimit: 4000,
    target: "chrome102",
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: "assets/index-DJYuWz2D.js",
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => n.endsWith(".css")) ? "assets/index-BAE_MOo7.css" : "assets/[name]-[hash][extname]",
      },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.ts"],
  },
}));
