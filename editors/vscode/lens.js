// The command lines that the server's Run and Test code lenses start. Kept
// apart from the editor's API so that it runs under plain node.

// The program and arguments for a lens: "run" runs the file with vesk, "test"
// runs its test functions with vesk-test, one alone when it is named.
function lensCommand(kind, file, name, paths) {
  if (kind === 'run') return { command: paths.vesk, args: ['run', file] };
  if (kind === 'test') return { command: paths.test, args: name ? ['-run', `^${name}$`, file] : [file] };
  return null;
}

module.exports = { lensCommand };
