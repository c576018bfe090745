// The playground's figures, in one run: fib and strings through vesk.mjs
// under node against native vesk run, then in chromium the time from a
// keystroke in a 1,000-line program to its diagnostics, the time to an
// editable page from a local server, and the site's gzipped size.
//   node bench/playground.mjs SITE_DIR VESK [ROUNDS]     (bench/run-playground runs it)
import { execFileSync, spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateRawSync, gzipSync } from "node:zlib";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const [site, vesk_bin] = process.argv.slice(2, 4).map((p) => resolve(p));
const rounds = Number(process.argv[4] ?? 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;

const { load } = await import(join(site, "vesk.mjs"));
let t = performance.now();
const vesk = await load();
console.log(`vesk.mjs load under node ${process.version}: ${ms(performance.now() - t)}`);

console.log("\n| workload | native vesk run | vesk.mjs run (node) | ratio |\n|---|---|---|---|");
for (const name of ["fib", "strings"]) {
  const file = join(root, "bench/interp", `${name}.vsk`);
  const source = readFileSync(file);
  const native = [];
  const wasm = [];
  let want;
  // Alternating, so that neither side has the quieter moments.
  for (let i = 0; i < rounds; i++) {
    t = performance.now();
    want = execFileSync(vesk_bin, ["run", file], { maxBuffer: 1 << 30 }).toString();
    native.push(performance.now() - t);
    t = performance.now();
    const got = vesk.run(new Uint8Array(source), `${name}.vsk`);
    wasm.push(performance.now() - t);
    if (got.stdout !== want) throw new Error(`${name}: vesk.mjs printed otherwise`);
  }
  console.log(`| ${name} | ${ms(median(native))} | ${ms(median(wasm))} | ${(median(wasm) / median(native)).toFixed(2)}× |`);
}

// Everything the page loads is every file of the site.
let raw = 0;
let gz = 0;
for (const f of readdirSync(site)) {
  const bytes = readFileSync(join(site, f));
  raw += bytes.length;
  gz += gzipSync(bytes, { level: 9 }).length;
}
console.log(`\nsite: ${(raw / 1024).toFixed(0)} KiB, ${(gz / 1024).toFixed(0)} KiB gzipped (gzip -9 of each file)`);

const require = createRequire(join(root, "playground/package.json"));
const { default: puppeteer } = await import(require.resolve("puppeteer-core"));
const server = spawn(process.execPath, [join(root, "playground/serve.mjs"), site, "0"], { stdio: ["ignore", "pipe", "inherit"] });
const base = await new Promise((done) => server.stdout.on("data", (c) => done(String(c).match(/http:\S+/)[0])));
const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });

const editable = [];
for (let i = 0; i < rounds; i++) {
  const page = await browser.newPage();
  await page.goto(base);
  await page.waitForSelector("body[data-ready]");
  editable.push(await page.evaluate(() => performance.getEntriesByName("vesk-editable")[0].startTime));
  await page.close();
}
console.log(`time to an editable page (navigation start to the editor and its server ready), median of ${rounds}: ${ms(median(editable))}`);

// 250 functions of four lines, opened through a shared link.
let program = "";
for (let i = 0; i < 250; i++) program += `fn f${i}(n: Int) -> Int {\n  let m = n * ${i} + 1;\n  return m % 7 + f${Math.max(i - 1, 0)}(0) * 0;\n}\n`;
program = program.replace("f0(0) * 0", "0");
const lines = program.split("\n").length - 1;
const page = await browser.newPage();
await page.goto(`${base}#code=${deflateRawSync(Buffer.from(program)).toString("base64url")}`);
await page.waitForSelector("body[data-ready]");
await page.waitForFunction(() => document.getElementById("problems").textContent === "No problems");
await page.focus(".cm-content");
await page.keyboard.down("Control");
await page.keyboard.press("End");
await page.keyboard.up("Control");
await page.evaluate(() => {
  window.vesk_times = [];
  let start = 0;
  document.querySelector(".cm-content").addEventListener("keydown", () => (start = performance.now()), true);
  new MutationObserver(() => start && window.vesk_times.push(performance.now() - start))
    .observe(document.getElementById("problems"), { attributes: true, attributeFilter: ["data-version"] });
});
const keys = 20;
for (let i = 0; i < keys; i++) {
  const before = await page.evaluate(() => window.vesk_times.length);
  await page.keyboard.press(i % 2 ? "Backspace" : "x");
  await page.waitForFunction((n) => window.vesk_times.length > n, {}, before);
}
const times = await page.evaluate(() => window.vesk_times);
console.log(`keystroke to diagnostics in a ${lines}-line program, ${keys} keys: median ${ms(median(times))}, max ${ms(Math.max(...times))}`);
await browser.close();
server.kill();
