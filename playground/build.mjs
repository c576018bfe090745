// Bundles the page with esbuild and gathers the site: the page, its worker,
// vesk.mjs with the wasm build, and the examples.
//   node build.mjs SITE_DIR      (run from anywhere; the wasm comes from build-wasm/)
import { copyFileSync, readFileSync, readdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, "..");
const site = resolve(process.argv[2]);

// The examples menu: every program in examples/, by name.
const examples = {
  name: "examples",
  setup(build) {
    build.onResolve({ filter: /^virtual:examples$/ }, () => ({ path: "examples", namespace: "examples" }));
    build.onLoad({ filter: /.*/, namespace: "examples" }, () => {
      const dir = join(root, "examples");
      const list = readdirSync(dir).filter((f) => f.endsWith(".vsk")).sort()
        .map((f) => ({ name: f, source: readFileSync(join(dir, f), "utf8") }));
      return { contents: `export const examples = ${JSON.stringify(list)};`, loader: "js" };
    });
  },
};

await esbuild.build({
  entryPoints: { main: join(here, "src/main.js"), worker: join(here, "src/worker.js") },
  outdir: site,
  bundle: true,
  format: "esm",
  minify: true,
  target: "es2022",
  plugins: [examples],
  external: ["./vesk.mjs"],
  logLevel: "warning",
});
for (const f of ["index.html", "style.css", "icon.svg", "vesk.mjs"]) copyFileSync(join(here, f), join(site, f));
for (const f of ["vesk-core.mjs", "vesk-core.wasm"]) copyFileSync(join(root, "build-wasm", f), join(site, f));
