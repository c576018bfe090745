// Every golden program through vesk.mjs, expecting the stdout, stderr and
// status the native binary gives (serve's through request), and every
// program of the repository through format, expecting what vesk-fmt prints.
// Requests go to vesk serve itself too, on loopback, and request must give
// its replies.
//   node golden.mjs MODULE_DIR VESK VESK_FMT
import { execFileSync, spawn } from "node:child_process";
import { connect } from "node:net";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const [moduleDir, vesk_bin, vesk_fmt] = process.argv.slice(2).map((p) => resolve(p));
const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const { load } = await import(join(moduleDir, "vesk.mjs"));
const vesk = await load();

let failed = 0;
let passed = 0;
// Compared as bytes: an output may come back as a string or, when it is not UTF-8, as bytes.
const str = (v) => (typeof v === "number" ? String(v) : Buffer.from(v).toString("latin1"));
function expect(what, got, want) {
  const bad = Object.keys(want).filter((k) => str(got[k] ?? "") !== str(want[k]));
  if (bad.length === 0) {
    passed++;
    return;
  }
  failed++;
  console.log(`FAIL ${what}`);
  for (const k of bad) console.log(`  ${k}: got ${JSON.stringify(got[k])}, want ${JSON.stringify(want[k])}`);
}

const read = (p, fallback) => (existsSync(p) ? readFileSync(p) : fallback);
const goldens = join(root, "tests/golden");
for (const group of readdirSync(goldens).sort()) {
  const dir = join(goldens, group);
  if (!statSync(dir).isDirectory()) continue;
  const fallback = read(join(dir, "COMMAND"), "run").toString().trim();
  for (const file of readdirSync(dir).filter((f) => f.endsWith(".vsk")).sort()) {
    const name = basename(file, ".vsk");
    const at = (ext) => join(dir, `${name}.${ext}`);
    const cmd = read(at("cmd"), fallback).toString().trim();
    const source = new Uint8Array(readFileSync(join(dir, file)));
    const want = {
      status: Number(read(at("status"), "0").toString().trim()),
      stdout: read(at("stdout"), Buffer.alloc(0)),
      stderr: read(at("stderr"), Buffer.alloc(0)),
    };
    let got;
    if (cmd === "serve") {
      // Only a program serve refuses ends with its line; one it would start serves a request.
      got = vesk.request(source, "GET", "/", file);
      if (got.status === 0) got = { status: 0, stdout: "", stderr: "" };
      delete want.stdout;
    } else {
      got = vesk[cmd](source, file);
    }
    expect(`${group}/${name} (${cmd})`, got, want);
  }
}

// The formatter, on every program in the repository, against vesk-fmt run
// from the file's own folder so that diagnostics name the file alike.
function programs(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = join(dir, e.name);
    if (e.isDirectory()) return programs(p);
    return e.name.endsWith(".vsk") ? [p] : [];
  });
}
for (const p of ["tests/golden", "examples", "bench"].flatMap((d) => programs(join(root, d))).sort()) {
  let want;
  try {
    want = { status: 0, stdout: execFileSync(vesk_fmt, [basename(p)], { cwd: dirname(p), stdio: "pipe", maxBuffer: 1 << 30 }), stderr: "" };
  } catch (e) {
    if (e.status === null) throw e;
    want = { status: e.status, stdout: e.stdout, stderr: e.stderr };
  }
  const got = vesk.format(new Uint8Array(readFileSync(p)), basename(p));
  expect(`format ${p.slice(root.length + 1)}`, got, want);
}

// Sources of any bytes, against vesk itself: an output that is not UTF-8
// comes back as bytes, and the default name is main.vsk.
const scratch = mkdtempSync(join(tmpdir(), "vesk-mjs-"));
const sources = [
  ["nul", Buffer.from('print("a");\0print("b");\n')],
  ["invalid byte", Buffer.from([0x6c, 0x65, 0x74, 0x20, 0xff, 0x20, 0x3d, 0x20, 0x31, 0x3b, 0x0a])],
  ["invalid byte in a string", Buffer.from([0x70, 0x72, 0x69, 0x6e, 0x74, 0x28, 0x22, 0xc3, 0x22, 0x29, 0x3b])],
  ["crlf", Buffer.from('let x = 1;\r\nprint(to_string(x));\r\nprint(y);\r\n')],
  ["deep", Buffer.from("fn f(n: Int) -> Int {\n  return f(n + 1);\n}\nprint(f(0));\n")],
  ["name not UTF-8", Buffer.from("print(x);\n"), Buffer.from([0x61, 0xff, 0x2e, 0x76, 0x73, 0x6b])],
];
for (const [what, bytes, name = Buffer.from("main.vsk")] of sources) {
  writeFileSync(Buffer.concat([Buffer.from(scratch + "/"), name]), bytes);
  for (const cmd of ["check", "run"]) {
    let want;
    try {
      want = { status: 0, stdout: execFileSync("sh", ["-c", `exec "$0" ${cmd} "$(printf '${[...name].map((b) => "\\" + b.toString(8)).join("")}')"`, vesk_bin],
        { cwd: scratch, stdio: "pipe" }), stderr: "" };
    } catch (e) {
      if (e.status === null) throw e;
      want = { status: e.status, stdout: e.stdout, stderr: e.stderr };
    }
    const got = what.startsWith("name") ? vesk[cmd](new Uint8Array(bytes), new Uint8Array(name)) : vesk[cmd](new Uint8Array(bytes));
    const kinds = (r) => [r.stdout, r.stderr].map((v) => (typeof v === "string" ? "text" : "bytes")).join();
    const wanted = (b) => {
      try {
        new TextDecoder("utf-8", { fatal: true }).decode(Buffer.from(b));
        return "text";
      } catch {
        return "bytes";
      }
    };
    expect(`${cmd} ${what}`, { ...got, kinds: kinds(got) }, { ...want, kinds: [want.stdout, want.stderr].map(wanted).join() });
  }
}
rmSync(scratch, { recursive: true });

// The language server as a pump: a fault published, then withdrawn once
// fixed; hover answers; after exit the pump is closed.
{
  const out = [];
  const server = vesk.lsp((m) => out.push(m));
  const uri = "file:///main.vsk";
  server.send({ jsonrpc: "2.0", id: 1, method: "initialize", params: { capabilities: {} } });
  server.send({ jsonrpc: "2.0", method: "initialized", params: {} });
  server.send({ jsonrpc: "2.0", method: "textDocument/didOpen",
    params: { textDocument: { uri, languageId: "vesk", version: 1, text: 'let x: Int = "a";\n' } } });
  server.send({ jsonrpc: "2.0", method: "textDocument/didChange",
    params: { textDocument: { uri, version: 2 }, contentChanges: [{ text: "let x: Int = 1;\n" }] } });
  server.send({ jsonrpc: "2.0", id: 2, method: "textDocument/hover", params: { textDocument: { uri }, position: { line: 0, character: 4 } } });
  server.send({ jsonrpc: "2.0", id: 3, method: "shutdown" });
  server.send({ jsonrpc: "2.0", method: "exit" });
  const published = out.filter((m) => m.method === "textDocument/publishDiagnostics").map((m) => m.params.diagnostics.map((d) => d.message));
  const hover = JSON.stringify(out.find((m) => m.id === 2)?.result ?? null);
  let closed = false;
  try {
    server.send({ jsonrpc: "2.0", id: 4, method: "shutdown" });
  } catch {
    closed = true;
  }
  expect("lsp pump", { published: JSON.stringify(published), hover: String(hover.includes("Int")), closed: String(closed) },
    { published: JSON.stringify([["expected Int, received String"], []]), hover: "true", closed: "true" });
}

// A reply as vesk serve sends it, from the bytes: its head without Date.
function reply(bytes) {
  const s = bytes.toString("latin1");
  const end = s.indexOf("\r\n\r\n");
  const lines = s.slice(0, end).split("\r\n");
  const [, code, reason] = lines[0].match(/^HTTP\/1\.1 (\d+) (.*)$/);
  const headers = lines.slice(1).map((l) => [l.slice(0, l.indexOf(":")), l.slice(l.indexOf(":") + 2)]);
  return {
    code: Number(code), reason, headers: JSON.stringify(headers.filter(([n]) => n !== "Date")),
    body: Buffer.from(s.slice(end + 4), "latin1"),
  };
}

// Sends the request request() models, with only a Host header, and reads
// one whole reply: its head, then as much body as it announces.
function ask(port, method, target) {
  return new Promise((done, fail) => {
    let got = Buffer.alloc(0);
    const socket = connect(port, "127.0.0.1", () => {
      socket.write(`${method} ${target} HTTP/1.1\r\nHost: localhost\r\n\r\n`);
    });
    socket.setTimeout(20000, () => socket.destroy(new Error("no reply within 20 s")));
    socket.on("data", (c) => {
      got = Buffer.concat([got, c]);
      const end = got.indexOf("\r\n\r\n");
      if (end < 0) return;
      const length = Number(got.toString("latin1", 0, end).match(/\r\nContent-Length: (\d+)/)?.[1] ?? 0);
      if (got.length >= end + 4 + (method === "HEAD" ? 0 : length)) {
        socket.destroy();
        done(got);
      }
    });
    socket.on("end", () => done(got));
    socket.on("error", fail);
  });
}

const served = {
  "examples/router.vsk": [["GET", "/"], ["GET", "/hello?name=%C3%A9"], ["HEAD", "/hello"], ["POST", "/echo?msg=hi"],
    ["DELETE", "/echo"], ["GET", "/a%2Fb"], ["GET", "/%zz"], ["GET", "/?x=%ff"], ["GET", "/?a;b"], ["GET", "*"]],
  "examples/divide.vsk": [["GET", "/divide?a=7&b=2"], ["GET", "/unchecked?a=1&b=0"], ["GET", "/divide?a=x&b=1"]],
  "examples/api.vsk": [["GET", "/"], ["GET", "/users?id=1"]],
};
for (const [file, requests] of Object.entries(served)) {
  const server = spawn(vesk_bin, ["serve", file, "--addr", "127.0.0.1:0"], { cwd: root, stdio: ["ignore", "pipe", "pipe"] });
  let log = "";
  server.stderr.on("data", (c) => (log += c.toString("latin1")));
  const port = await new Promise((done, fail) => {
    const poll = setInterval(() => {
      const m = log.match(/listening on http:\/\/127\.0\.0\.1:(\d+)\n/);
      if (m) {
        clearInterval(poll);
        log = log.slice(log.indexOf(m[0]) + m[0].length);
        done(Number(m[1]));
      }
    }, 10);
    server.on("exit", () => fail(new Error(`vesk serve ${file} exited: ${log}`)));
  });
  const source = new Uint8Array(readFileSync(join(root, file)));
  for (const [method, target] of requests) {
    const want = reply(await ask(port, method, target));
    // The handler's line is written before its reply; wait a bounded while for it to come through.
    for (let i = 0; i < 200 && want.code === 500 && !log.includes("\n"); i++) await new Promise((r) => setTimeout(r, 10));
    want.log = Buffer.from(log, "latin1");
    log = "";
    const got = vesk.request(source, method, target, file);
    expect(`request ${file} ${method} ${target}`, { ...got, headers: JSON.stringify(got.headers) }, want);
  }
  server.kill("SIGTERM");
}

console.log(`vesk.mjs: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
