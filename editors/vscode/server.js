// Finds the language server binary: a path as given, or a name looked up on
// the PATH. Kept apart from the editor's API so that it runs under plain node.
const fs = require('fs');
const path = require('path');

function executable(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

// The server to start, or null when there is none.
function findServer(name, env = process.env) {
  if (!name) return null;
  if (name.includes(path.sep)) return executable(name) ? name : null;
  for (const dir of (env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    const file = path.join(dir, name);
    if (executable(file)) return file;
  }
  return null;
}

module.exports = { findServer };
