// HTTP benchmark peer: node http server answering "hello" or fib(20) per request.
"use strict";
const http = require("http");

function fib(n) {
  if (n < 2) {
    return n;
  }
  return fib(n - 1) + fib(n - 2);
}

const [mode, addr] = process.argv.slice(2);
if ((mode !== "hello" && mode !== "fib") || !addr) {
  console.error("usage: node server.js hello|fib HOST:PORT");
  process.exit(2);
}
const split = addr.lastIndexOf(":");
const server = http.createServer((req, res) => {
  const body = mode === "fib" ? String(fib(20)) + "\n" : "hello\n";
  res.writeHead(200, {
    "Content-Type": "text/plain; charset=utf-8",
    "X-Content-Type-Options": "nosniff",
    "Content-Length": Buffer.byteLength(body),
  });
  res.end(body);
});
// Node closes idle keep-alive connections after 5 s by default; match the Vesk server's 60 s.
server.keepAliveTimeout = 60000;
server.headersTimeout = 65000;
server.listen(Number(addr.slice(split + 1)), addr.slice(0, split));
