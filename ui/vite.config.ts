import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import { svelte } from "@sveltejs/vite-plugin-svelte";

const DEV_SERVER_PORT = 1420;

// The page served by `npm run dev` lets the script reach the server's WebSocket (hot reloading),
// the one source the program's development build adds to the policy.
const devServerPolicy: Plugin = {
  name: "dev-server-policy",
  apply: "serve",
  transformIndexHtml: (html) =>
    html.replace("connect-src 'self'", `connect-src 'self' ws://localhost:${DEV_SERVER_PORT}`),
};

// The program embeds exactly one page, one script and one stylesheet under fixed names, so the
// build must not split code or CSS, and small library images (the map's controls) are inlined.
export default defineConfig(({ mode }) => ({
  base: "/",
  plugins: [svelte(), devServerPolicy],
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
  // The program's development build loads http://localhost:1420: the port is fixed.
  server: { port: DEV_SERVER_PORT, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.ts"],
  },
}));
