// Vesk's checker, interpreter, formatter, request handler and language server
// as an ES module around their wasm build, for node and for browsers.
import core from "./vesk-core.mjs";

const utf8 = new TextDecoder("utf-8", { fatal: true });
const encoder = new TextEncoder();

// Text goes out as a string, or as its bytes when it is not valid UTF-8.
function text(bytes) {
  try {
    return utf8.decode(bytes);
  } catch {
    return bytes.slice();
  }
}

function bytesOf(value, what) {
  if (typeof value === "string") return encoder.encode(value);
  if (value instanceof Uint8Array) return value;
  throw new TypeError(`${what} must be a string or a Uint8Array`);
}

async function instantiate() {
  const options = {};
  if (typeof process === "object" && process.versions?.node && typeof window === "undefined") {
    // The glue fetches the wasm in a browser; under node it is read here.
    const { readFile } = await import("node:fs/promises");
    options.wasmBinary = await readFile(new URL("./vesk-core.wasm", import.meta.url));
  }
  return core(options);
}

// Splits a reply's head into its status and its headers, Date left out: the
// one part of a reply that depends on the clock.
function parseHead(head) {
  const lines = head.split("\r\n");
  const status = lines[0].match(/^HTTP\/1\.1 (\d{3}) ?(.*)$/);
  if (!status) throw new Error(`malformed reply: ${lines[0]}`);
  const headers = [];
  for (const line of lines.slice(1)) {
    if (line === "") continue;
    const colon = line.indexOf(":");
    const name = line.slice(0, colon);
    if (name.toLowerCase() === "date") continue;
    headers.push([name, line.slice(colon + 1).replace(/^ /, "")]);
  }
  return { code: Number(status[1]), reason: status[2], headers };
}

export async function load() {
  const m = await instantiate();

  // Copies each argument into the module's memory for one call, and frees it after.
  function call(fn, ...args) {
    const held = [];
    try {
      const flat = [];
      for (const bytes of args) {
        const p = m._malloc(Math.max(bytes.length, 1));
        held.push(p);
        m.HEAPU8.set(bytes, p);
        flat.push(p, bytes.length);
      }
      return fn(...flat);
    } finally {
      for (const p of held) m._free(p);
    }
  }

  function fields() {
    const out = [];
    const n = m._vesk_fields();
    for (let i = 0; i < n; i++) {
      const p = m._vesk_field(i);
      out.push(m.HEAPU8.slice(p, p + m._vesk_field_size(i)));
    }
    return out;
  }

  function command(fn, source, name) {
    const status = call(fn, bytesOf(name, "name"), bytesOf(source, "source"));
    const [stdout, stderr] = fields();
    return { status, stdout: text(stdout), stderr: text(stderr) };
  }

  return {
    check: (source, name = "main.vsk") => command(m._vesk_check, source, name),
    run: (source, name = "main.vsk") => command(m._vesk_run, source, name),
    format: (source, name = "main.vsk") => command(m._vesk_format, source, name),

    request(source, method, target, name = "main.vsk") {
      const line = [bytesOf(method, "method"), bytesOf(target, "target")];
      // One request line with its Host header: a line break would make it another request.
      if (line.some((b) => b.includes(10) || b.includes(13))) {
        throw new RangeError("method and target must not hold a line break");
      }
      const request = new Uint8Array([
        ...line[0], 32, ...line[1], ...encoder.encode(" HTTP/1.1\r\nHost: localhost\r\n\r\n"),
      ]);
      const status = call(m._vesk_request, bytesOf(name, "name"), bytesOf(source, "source"), request);
      const got = fields();
      if (status === 1) return { status: 1, stderr: text(got[0]) };
      if (status !== 0) throw new RangeError("the method and target make no whole request");
      const [head, body, stdout, log] = got;
      // A head is ASCII but for what a handler's header values hold.
      const parsed = parseHead(new TextDecoder("latin1").decode(head));
      return { status: 0, ...parsed, body: text(body), stdout: text(stdout), log: text(log) };
    },

    // The language server as a message pump: JSON-RPC objects in and out.
    lsp(onMessage) {
      const server = m._vesk_lsp_new();
      let open = true;
      return {
        send(message) {
          if (!open) throw new Error("the language server has exited");
          const body = encoder.encode(typeof message === "string" ? message : JSON.stringify(message));
          const exited = call((p, n) => m._vesk_lsp_send(server, p, n), body) !== 0;
          const replies = fields().map((b) => JSON.parse(new TextDecoder().decode(b)));
          if (exited) {
            open = false;
            m._vesk_lsp_free(server);
          }
          for (const reply of replies) onMessage(reply);
        },
      };
    },
  };
}
