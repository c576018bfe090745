// A program in a link's fragment, compressed: #code=BASE64URL of its
// deflate stream. Reading refuses a fragment or a program over a mebibyte.
export const limit = 1 << 20;

function base64url(bytes) {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s).replaceAll("+", "-").replaceAll("/", "_").replace(/=+$/, "");
}

function unbase64url(text) {
  const s = atob(text.replaceAll("-", "+").replaceAll("_", "/"));
  const bytes = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) bytes[i] = s.charCodeAt(i);
  return bytes;
}

async function drain(stream, max) {
  const reader = stream.getReader();
  const parts = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.length;
    // A small fragment may inflate to far more: stop at the limit.
    if (size > max) {
      reader.cancel();
      throw new RangeError("the program is over the limit");
    }
    parts.push(value);
  }
  const out = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export async function encode(source) {
  const stream = new Blob([source]).stream().pipeThrough(new CompressionStream("deflate-raw"));
  return "code=" + base64url(await drain(stream, Infinity));
}

// The program of a fragment; null when there is none, an exception when it is
// damaged or too large.
export async function decode(fragment) {
  const hash = fragment.replace(/^#/, "");
  if (!hash.startsWith("code=")) return null;
  if (hash.length > limit) throw new RangeError("the link is over the limit");
  const bytes = unbase64url(hash.slice(5));
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("deflate-raw"));
  return new TextDecoder("utf-8", { fatal: true }).decode(await drain(stream, limit));
}
