// The page in headless chromium, driven by role and name as a screen reader
// would, from serve.mjs on loopback under the hosting content policy.
// With VESK_NGINX set to an nginx binary, the page is also served through the
// nginx location docs/deploy.md gives.
//   [VESK_NGINX=PATH] node page.mjs SITE_DIR
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateRawSync } from "node:zlib";
import puppeteer from "puppeteer-core";

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, "../..");
const site = resolve(process.argv[2]);
const chromium = process.env.CHROMIUM ?? "/usr/bin/chromium";

// Generous bounds: a slow machine is no fault of the page.
const wait = { timeout: 30000 };

const server = spawn(process.execPath, [join(here, "../serve.mjs"), site, "0"], { stdio: ["ignore", "pipe", "inherit"] });
const base = await new Promise((done, fail) => {
  let said = "";
  server.stdout.on("data", (c) => {
    said += c;
    const m = said.match(/(http:\/\/127\.0\.0\.1:\d+\/)/);
    if (m) done(m[1]);
  });
  server.on("exit", () => fail(new Error("serve.mjs exited")));
});

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  // Root in a container has no sandbox to drop into.
  args: ["--no-sandbox", "--no-first-run", "--no-default-browser-check"],
});

let failed = 0;
let passed = 0;
async function test(what, body) {
  if (process.env.ONLY && !what.includes(process.env.ONLY)) return;
  const page = await browser.newPage();
  // The editor draws only the lines in view, and the tests read them there.
  await page.setViewport({ width: 1280, height: 2000 });
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
  try {
    await body(page);
    if (errors.length) throw new Error(`the page reported: ${errors.join("; ")}`);
    passed++;
    console.log(`ok ${what}`);
  } catch (e) {
    failed++;
    console.log(`FAIL ${what}: ${e.message}`);
  } finally {
    await page.close();
  }
}

function check(ok, what) {
  if (!ok) throw new Error(what);
}

async function open(page, fragment = "") {
  await page.goto(base + fragment);
  await page.waitForSelector("body[data-ready]", wait);
}

const control = (page, role, name) => page.waitForSelector(`::-p-aria([name="${name}"][role="${role}"])`, wait);
const outputText = (page) => page.$eval("#output", (e) => e.textContent);

// Replaces the program as typing would: select all, then insert the text.
async function type(page, text) {
  await page.click(".cm-content");
  await page.keyboard.down("Control");
  await page.keyboard.press("a");
  await page.keyboard.up("Control");
  await page.keyboard.press("Backspace");
  await page.keyboard.sendCharacter(text);
}

async function outputHas(page, text) {
  await page.waitForFunction((t) => document.getElementById("output").textContent.includes(t), wait, text);
}

await test("every control has its accessible name", async (page) => {
  await open(page);
  for (const [role, name] of [["button", "Run"], ["button", "Format"], ["button", "Share"], ["button", "Send"],
    ["combobox", "Examples"], ["combobox", "Method"], ["textbox", "Target"], ["region", "Output"], ["textbox", "Program"]]) {
    await control(page, role, name);
  }
});

await test("a fault is underlined with its message, and goes once fixed", async (page) => {
  await open(page);
  await type(page, 'let x: Int = "a";\nprint(to_string(x));\n');
  await page.waitForSelector(".cm-lintRange-error", wait);
  await page.waitForFunction(() => document.getElementById("problems").textContent === "1:1: type: expected Int, received String", wait);
  await type(page, "let x: Int = 1;\nprint(to_string(x));\n");
  await page.waitForFunction(() => document.getElementById("problems").textContent === "No problems" && !document.querySelector(".cm-lintRange-error"), wait);
});

await test("Run shows the output, then the diagnostic and status", async (page) => {
  await open(page);
  await type(page, 'print("one");\nprint(to_string(1 / 0));\n');
  await (await control(page, "button", "Run")).click();
  await outputHas(page, "exit status 1");
  check(await outputText(page) === "one\nmain.vsk:2:19: runtime: division by zero\nexit status 1\n", `output: ${await outputText(page)}`);
});

await test("a run past the time limit is stopped and the page still answers", async (page) => {
  await open(page);
  await type(page, "fn fib(n: Int) -> Int {\n  if n < 2 {\n    return n;\n  }\n  return fib(n - 1) + fib(n - 2);\n}\nprint(to_string(fib(50)));\n");
  await (await control(page, "button", "Run")).click();
  // While it runs, the editor still takes keys and the server still checks them.
  await page.focus(".cm-content");
  await page.keyboard.sendCharacter("x");
  await page.waitForFunction(() => document.getElementById("problems").textContent.includes("syntax"), wait);
  await page.keyboard.press("Backspace");
  await page.waitForFunction(() => document.getElementById("problems").textContent === "No problems", wait);
  await outputHas(page, "stopped");
  await type(page, 'print("again");\n');
  await (await control(page, "button", "Run")).click();
  await outputHas(page, "again\n");
});

await test("Format rewrites the program as vesk-fmt would", async (page) => {
  await open(page);
  await type(page, "fn  f( a:Int)->Int{return a*2;}\nprint( to_string(f(2)) );\n");
  await (await control(page, "button", "Format")).click();
  await page.waitForFunction(() => document.querySelector(".cm-content").textContent.startsWith("fn f(a: Int) -> Int {"), wait);
  const lines = await page.$$eval(".cm-line", (ls) => ls.map((l) => l.textContent));
  check(lines.join("\n") === "fn f(a: Int) -> Int {\n  return a * 2;\n}\nprint(to_string(f(2)));\n", `formatted: ${lines.join("|")}`);
  // And on the key, from the editor; a program that does not parse is left as it is, its diagnostic shown.
  await type(page, "let  x =1;\n");
  await page.keyboard.down("Shift");
  await page.keyboard.down("Alt");
  await page.keyboard.press("KeyF");
  await page.keyboard.up("Alt");
  await page.keyboard.up("Shift");
  await page.waitForFunction(() => document.querySelector(".cm-content").textContent === "let x = 1;", wait);
  await type(page, "let x = ;\n");
  await (await control(page, "button", "Format")).click();
  await outputHas(page, "main.vsk:1:9: syntax:");
  check(await page.$eval(".cm-content", (e) => e.textContent) === "let x = ;", "a program that does not parse was changed");
});

const handler = readFileSync(join(root, "examples/divide.vsk"), "utf8");

await test("Share puts the program in the link, and the link opens it", async (page) => {
  await open(page);
  await type(page, handler);
  const typed = await page.$$eval(".cm-line", (ls) => ls.map((l) => l.textContent).join("\n"));
  await (await control(page, "button", "Share")).click();
  await page.waitForFunction(() => location.hash.startsWith("#code="), wait);
  const link = page.url();
  const other = await browser.newPage();
  await other.setViewport({ width: 1280, height: 2000 });
  try {
    await other.goto(link);
    await other.waitForSelector("body[data-ready]", wait);
    const opened = await other.$$eval(".cm-line", (ls) => ls.map((l) => l.textContent).join("\n"));
    check(opened === typed, `the link opened another program: ${JSON.stringify(opened.slice(0, 200))}`);
    check(await other.$eval("#notice", (n) => n.hidden), "a notice on a good link");
  } finally {
    await other.close();
  }
});

for (const [what, fragment] of [
  ["not base64", "#code=%%%%"],
  ["not a deflate stream", "#code=aGVsbG8gd29ybGQ"],
  ["over the limit", `#code=${"A".repeat((1 << 20) + 1)}`],
  // A few kilobytes that inflate to two mebibytes of spaces.
  ["inflating past the limit", `#code=${deflateRawSync(Buffer.alloc(2 << 20, " ")).toString("base64url")}`],
]) {
  await test(`a damaged link (${what}) opens the default program with a notice`, async (page) => {
    await open(page, fragment);
    const notice = await page.$eval("#notice", (n) => (n.hidden ? "" : n.textContent));
    check(notice === "The link's program could not be read, so the default program is shown.", `notice: ${notice}`);
    const text = await page.$eval(".cm-content", (e) => e.textContent);
    check(text.includes("fn handle(request: Request) -> Response"), "not the default program");
  });
}

await test("Send gives the reply, and a handler's fault its 500 and log line", async (page) => {
  await open(page);
  await type(page, handler);
  await page.select("#method", "GET");
  const target = await control(page, "textbox", "Target");
  const ask = async (t) => {
    await target.click({ clickCount: 3 });
    await page.keyboard.press("Backspace");
    await target.type(t);
    await page.keyboard.press("Enter");
  };
  await ask("/divide?a=7&b=2");
  await outputHas(page, "HTTP/1.1 200 OK");
  check(await outputText(page) === "HTTP/1.1 200 OK\nContent-Type: application/json; charset=utf-8\nX-Content-Type-Options: nosniff\nContent-Length: 1\n\n3",
    `reply: ${await outputText(page)}`);
  await ask("/unchecked?a=1&b=0");
  await outputHas(page, "500");
  const reply = await outputText(page);
  check(reply.startsWith("HTTP/1.1 500 Internal Server Error\n") && reply.includes("Internal Server Error\n── log\nmain.vsk:16:19: runtime: division by zero\n"), `reply: ${reply}`);
});

await test("the examples menu loads an example", async (page) => {
  await open(page);
  await page.select("#examples", "fib.vsk");
  const want = readFileSync(join(root, "examples/fib.vsk"), "utf8");
  await page.waitForFunction((w) => [...document.querySelectorAll(".cm-line")].map((l) => l.textContent).join("\n") === w, wait, want);
});

await test("completion, hover and go to definition come from the server", async (page) => {
  await open(page);
  await type(page, "fn twice(n: Int) -> Int {\n  return n * 2;\n}\nlet y = tw");
  await page.waitForSelector(".cm-tooltip-autocomplete", wait);
  const options = await page.$$eval(".cm-completionLabel", (ls) => ls.map((l) => l.textContent));
  check(options.includes("twice"), `completions: ${options}`);
  // The editor takes Enter for a completion only 75 ms after showing it, so
  // that a fast typist's Enter is a line break; a bound on the page's clock.
  await new Promise((r) => setTimeout(r, 300));
  await page.keyboard.press("Enter");
  await page.keyboard.sendCharacter("(1);");
  // y used, so that no warning of an unused binding stands in the problems.
  await page.keyboard.press("Enter");
  await page.keyboard.sendCharacter("print(y);");
  await page.waitForFunction(() => document.getElementById("problems").textContent === "No problems", wait)
    .catch(async () => check(false, `problems: ${await page.$eval("#problems", (e) => e.textContent)} in ${await page.$eval(".cm-content", (e) => e.textContent)}`));
  // Hover over the call of twice.
  const box = await page.evaluate(() => {
    const line = document.querySelectorAll(".cm-line")[3];
    const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
    for (let n; (n = walker.nextNode()); ) {
      const at = n.textContent.indexOf("twice");
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(n, at + 2);
      range.setEnd(n, at + 3);
      const r = range.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }
    return null;
  });
  await page.mouse.move(box.x, box.y);
  await page.waitForSelector(".vesk-hover", wait);
  const hovered = await page.$eval(".vesk-hover", (e) => e.textContent);
  check(hovered.includes("Int"), `hover: ${hovered}`);
  await page.mouse.click(box.x, box.y);
  await page.keyboard.press("F12");
  await page.waitForFunction(() => document.querySelector(".cm-activeLine")?.textContent.startsWith("fn twice"), wait);
  // Rename from the definition: every use follows.
  page.once("dialog", (d) => d.accept("double"));
  await page.keyboard.press("F2");
  await page.waitForFunction(() => document.querySelector(".cm-content").textContent === "fn double(n: Int) -> Int {  return n * 2;}let y = double(1);print(y);", wait);
  // Signature help as an argument list opens.
  await page.keyboard.down("Control");
  await page.keyboard.press("End");
  await page.keyboard.up("Control");
  await page.keyboard.sendCharacter("\nlet z = double(");
  await page.waitForSelector(".vesk-signature", wait);
  const signature = await page.$eval(".vesk-signature", (e) => e.textContent);
  check(signature.includes("n: Int"), `signature: ${signature}`);
});

await test("the keyboard alone reaches the controls: Tab leaves the editor", async (page) => {
  await open(page);
  await page.click(".cm-content");
  await page.keyboard.press("Tab");
  const focused = await page.evaluate(() => document.activeElement.getAttribute("aria-label") ?? document.activeElement.id);
  check(focused !== "Program", "Tab stayed in the editor");
  // From the first control, Enter on Run runs.
  await page.focus("#run");
  await page.keyboard.press("Enter");
  await outputHas(page, "exit status 0");
});

// The limits in the browser's worker, whose stack is not node's: the golden
// programs at the limits run as natively, opened through links.
await test("the programs at the limits run in the worker as natively", async (page) => {
  const goldens = join(root, "tests/golden");
  const programs = [
    ...readdirSync(join(goldens, "limits")).filter((f) => f.endsWith(".vsk")).map((f) => join(goldens, "limits", f)),
    ...readdirSync(join(goldens, "syntax")).filter((f) => /^limit_.*\.vsk$/.test(f)).map((f) => join(goldens, "syntax", f)),
  ];
  for (const file of programs) {
    const at = (ext, fallback) => (existsSync(file.replace(/\.vsk$/, ext)) ? readFileSync(file.replace(/\.vsk$/, ext), "utf8") : fallback);
    const stdout = at(".stdout", "");
    const stderr = at(".stderr", "").replaceAll(basename(file), "main.vsk");
    const want = stdout + stderr + (stdout || stderr ? "" : "(no output)\n") + `exit status ${at(".status", "0").trim()}\n`;
    // Away first: a link that differs only in its fragment would not reload the page.
    await page.goto("about:blank");
    await open(page, `#code=${deflateRawSync(readFileSync(file)).toString("base64url")}`);
    await (await control(page, "button", "Run")).click();
    await outputHas(page, "exit status");
    const got = await outputText(page);
    check(got === want, `${basename(file)}: ${JSON.stringify(got.slice(0, 300))}`);
  }
});

// The hosting section's nginx location, taken from docs/deploy.md as it is
// written, serves a page that works: the wasm compiles under its policy.
async function behindNginx(nginx) {
  const docs = readFileSync(join(root, "docs/deploy.md"), "utf8");
  const location = docs.slice(docs.indexOf("## The playground")).match(/```\n(location \/playground\/ \{[\s\S]*?\n\})\n```/)[1];
  const prefix = mkdtempSync(join(tmpdir(), "vesk-playground-nginx-"));
  const port = await new Promise((done) => {
    const probe = createServer().listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => done(port));
    });
  });
  // As root, nginx runs its workers as nobody, who may not read a checkout in /root.
  writeFileSync(join(prefix, "nginx.conf"), `${process.getuid?.() === 0 ? "user root;\n" : ""}pid ${prefix}/nginx.pid;
error_log ${prefix}/error.log;
events {}
http {
  access_log off;
  client_body_temp_path ${prefix}; proxy_temp_path ${prefix}; fastcgi_temp_path ${prefix};
  uwsgi_temp_path ${prefix}; scgi_temp_path ${prefix};
  server {
    listen 127.0.0.1:${port};
    ${location.replace("/usr/share/vesk/playground/", `${site}/`)}
  }
}
`);
  const proc = spawn(nginx, ["-p", prefix, "-c", join(prefix, "nginx.conf"), "-e", join(prefix, "error.log"), "-g", "daemon off;"], { stdio: "inherit" });
  try {
    await test("the page works behind the documented nginx location", async (page) => {
      let response;
      for (let i = 0; i < 100 && !response; i++) {
        response = await page.goto(`http://127.0.0.1:${port}/playground/`).catch(() => null);
        if (!response) await new Promise((r) => setTimeout(r, 100));
      }
      check(response?.headers()["content-security-policy"]?.includes("'wasm-unsafe-eval'"), "no content policy");
      await page.waitForSelector("body[data-ready]", wait);
      await type(page, 'print("behind nginx");\n');
      await (await control(page, "button", "Run")).click();
      await outputHas(page, "behind nginx\nexit status 0");
      const wasm = await page.evaluate(async () => {
        const r = await fetch("vesk-core.wasm", { headers: { "Accept-Encoding": "gzip" } });
        return [r.headers.get("content-type"), r.headers.get("cache-control")];
      });
      check(wasm[0] === "application/wasm" && wasm[1] === "no-cache", `wasm served as ${wasm}`);
    });
  } finally {
    proc.kill();
    rmSync(prefix, { recursive: true, force: true });
  }
}
if (process.env.VESK_NGINX) await behindNginx(process.env.VESK_NGINX);

await browser.close();
server.kill();
console.log(`playground page: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
