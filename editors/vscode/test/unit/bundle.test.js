// The bundle the package ships (built by `npm run bundle`): it must load on
// its own, without node_modules, which the package leaves out.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const Module = require('module');

const dist = path.join(__dirname, '..', '..', 'dist');

test('reaches outside itself only for the editor and node', () => {
  const meta = JSON.parse(fs.readFileSync(path.join(dist, 'meta.json'), 'utf8'));
  const builtin = new Set(Module.builtinModules);
  const outside = Object.values(meta.outputs).flatMap((o) => o.imports)
    .filter((i) => i.external).map((i) => i.path)
    .filter((p) => p !== 'vscode' && !builtin.has(p.replace(/^node:/, '')));
  assert.deepStrictEqual(outside, []);
});

// Just enough of the editor's API for activation and the task provider.
function fakeEditor(settings) {
  const providers = [];
  const commands = {};
  const executed = [];
  class Task {
    constructor(definition, scope, name, source, execution, matchers) {
      Object.assign(this, { definition, scope, name, source, execution, matchers });
    }
  }
  const vscode = {
    Task,
    ProcessExecution: class { constructor(command, args) { Object.assign(this, { command, args }); } },
    TaskScope: { Workspace: 'workspace' },
    TaskGroup: { Build: 'build' },
    workspace: { getConfiguration: () => ({ get: (key, fallback) => settings[key] ?? fallback }) },
    tasks: {
      registerTaskProvider: (type, provider) => { providers.push({ type, provider }); return {}; },
      executeTask: (t) => { executed.push(t); return Promise.resolve(); },
    },
    commands: { registerCommand: (name, fn) => { commands[name] = fn; return {}; } },
    Uri: { parse: (uri) => ({ fsPath: decodeURIComponent(uri.replace(/^file:\/\//, '')) }) },
  };
  return { vscode, providers, commands, executed };
}

test('activates from a folder without node_modules and offers its tasks', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-bundle-'));
  const file = path.join(dir, 'extension.js');
  fs.copyFileSync(path.join(dist, 'extension.js'), file);
  const { vscode, providers, commands, executed } =
    fakeEditor({ path: '/opt/vesk', serverPath: path.join(dir, 'absent') });
  const load = Module._load;
  Module._load = function (request, ...rest) {
    return request === 'vscode' ? vscode : load.call(this, request, ...rest);
  };
  let extension;
  try {
    extension = require(file);
  } finally {
    Module._load = load;
  }
  const context = { subscriptions: [] };
  extension.activate(context);
  assert.deepStrictEqual(providers.map((p) => p.type), ['vesk']);
  const tasks = providers[0].provider.provideTasks();
  assert.deepStrictEqual(tasks.map((t) => [t.name, t.execution.command, t.execution.args, t.matchers, !!t.isBackground]), [
    ['check', '/opt/vesk', ['check', '${file}'], ['$vesk'], false],
    ['run', '/opt/vesk', ['run', '${file}'], ['$vesk'], false],
    ['serve', '/opt/vesk', ['serve', '${file}'], ['$vesk-serve'], true],
  ]);
  // The code lenses' commands start vesk and vesk-test as tasks.
  assert.deepStrictEqual(Object.keys(commands).sort(), ['vesk.run', 'vesk.showReferences', 'vesk.test']);
  commands['vesk.run']('file:///w/a%20b.vsk');
  commands['vesk.test']('file:///w/t.vsk', 'test_one');
  assert.deepStrictEqual(executed.map((t) => [t.execution.command, t.execution.args, t.matchers]), [
    ['/opt/vesk', ['run', '/w/a b.vsk'], ['$vesk']],
    ['vesk-test', ['-run', '^test_one$', '/w/t.vsk'], ['$vesk']],
  ]);
  // No server found: nothing to stop at deactivation.
  assert.strictEqual(extension.deactivate(), undefined);
});
