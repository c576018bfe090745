// The lookup that decides whether the extension starts the language server.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { findServer } = require('../../server.js');

test('finds an executable on the PATH, skipping what cannot run', () => {
  const a = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-a-'));
  const b = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-b-'));
  fs.writeFileSync(path.join(a, 'vesk-lsp'), '', { mode: 0o644 });
  fs.mkdirSync(path.join(b, 'other'));
  fs.writeFileSync(path.join(b, 'vesk-lsp'), '#!/bin/sh\n', { mode: 0o755 });
  const PATH = ['', a, b].join(path.delimiter);
  assert.strictEqual(findServer('vesk-lsp', { PATH }), path.join(b, 'vesk-lsp'));
  assert.strictEqual(findServer('other', { PATH }), null);
  assert.strictEqual(findServer('vesk-lsp', { PATH: a }), null);
  assert.strictEqual(findServer('vesk-lsp', {}), null);
  assert.strictEqual(findServer(path.join(b, 'vesk-lsp'), {}), path.join(b, 'vesk-lsp'));
  assert.strictEqual(findServer(path.join(a, 'vesk-lsp'), {}), null);
  assert.strictEqual(findServer('', { PATH }), null);
});
