// A static server for the built site on loopback, with the headers
// docs/deploy.md gives for hosting it: the content policy, the wasm type,
// and caching.
//   node serve.mjs SITE_DIR [PORT]    (PORT 0 picks a free one; the line printed names it)
import { createReadStream, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize, resolve } from "node:path";

const site = resolve(process.argv[2]);
const port = Number(process.argv[3] ?? 8000);

// The editor sets style attributes and adds style elements as it lays text
// out, and draws its marks with data: images; scripts stay the site's own.
export const policy = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; " +
  "style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
const types = {
  ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8", ".wasm": "application/wasm", ".svg": "image/svg+xml",
};

createServer((req, res) => {
  const path = decodeURIComponent(new URL(req.url, "http://localhost").pathname);
  const file = join(site, normalize(path === "/" ? "/index.html" : path));
  let st;
  try {
    st = file.startsWith(site) ? statSync(file) : null;
  } catch {
    st = null;
  }
  if (!st?.isFile() || !types[extname(file)]) {
    res.writeHead(404, { "Content-Type": "text/plain; charset=utf-8" }).end("not found\n");
    return;
  }
  res.writeHead(200, {
    "Content-Type": types[extname(file)],
    "Content-Length": st.size,
    "Content-Security-Policy": policy,
    "X-Content-Type-Options": "nosniff",
    "Cache-Control": "no-cache",
  });
  if (req.method === "HEAD") res.end();
  else createReadStream(file).pipe(res);
}).listen(port, "127.0.0.1", function () {
  console.log(`playground on http://127.0.0.1:${this.address().port}/`);
});
