// The playground's worker: the core in wasm, as the language server or as
// one call of check, run, format or request. The page ends a worker whose
// run takes too long and starts another.
// Not bundled: the module sits beside the worker in the site, with its wasm.
import { load } from "./vesk.mjs";

const ready = load();
let server = null;

self.onmessage = async ({ data }) => {
  const vesk = await ready;
  if (data.kind === "lsp") {
    server ??= vesk.lsp((message) => self.postMessage({ kind: "lsp", message }));
    server.send(data.message);
    return;
  }
  let result;
  try {
    if (data.kind === "request") {
      result = vesk.request(data.source, data.method, data.target, data.name);
    } else {
      result = vesk[data.kind](data.source, data.name);
    }
  } catch (e) {
    result = { status: 1, stdout: "", stderr: `${e.message}\n` };
  }
  self.postMessage({ kind: "result", id: data.id, result });
};
