// The extension: the language server when vesk-lsp is installed, and tasks
// for vesk check, run and serve on the current file, with their diagnostics
// read by the $vesk problem matcher, which is what remains without it.
const vscode = require('vscode');
const { findServer } = require('./server.js');
const { lensCommand } = require('./lens.js');

let client = null;

function task(definition, scope) {
  const vesk = vscode.workspace.getConfiguration('vesk').get('path', 'vesk');
  const args = [definition.command, definition.file || '${file}'];
  if (definition.command === 'serve' && definition.addr) args.push('--addr', definition.addr);
  // serve runs until stopped, so its matcher knows the banner as the point
  // where the task is up.
  const matcher = definition.command === 'serve' ? '$vesk-serve' : '$vesk';
  const t = new vscode.Task(definition, scope || vscode.TaskScope.Workspace, definition.command,
                            'vesk', new vscode.ProcessExecution(vesk, args), [matcher]);
  t.isBackground = definition.command === 'serve';
  if (definition.command === 'check') t.group = vscode.TaskGroup.Build;
  return t;
}

function startServer(context) {
  const name = vscode.workspace.getConfiguration('vesk').get('serverPath', 'vesk-lsp');
  const command = findServer(name);
  if (!command) return;
  // Loaded only when there is a server to talk to.
  const { LanguageClient } = require('vscode-languageclient/node');
  client = new LanguageClient('vesk', 'Vesk', { command }, {
    documentSelector: [{ scheme: 'file', language: 'vesk' }, { scheme: 'untitled', language: 'vesk' }],
  });
  client.start();
  context.subscriptions.push({ dispose: () => client && client.stop() });
}

// The server's code lenses name these commands: Run and Test start vesk or
// vesk-test as a task, whose faults the problem matcher reads; a reference
// count opens the references of the function under it.
function registerLenses(context) {
  const run = (kind) => (uri, name) => {
    const config = vscode.workspace.getConfiguration('vesk');
    const paths = { vesk: config.get('path', 'vesk'), test: config.get('testPath', 'vesk-test') };
    const file = vscode.Uri.parse(uri).fsPath;
    const line = lensCommand(kind, file, name, paths);
    const definition = { type: 'vesk-lens', kind, file, name: name || '' };
    const t = new vscode.Task(definition, vscode.TaskScope.Workspace, name || kind, 'vesk',
                              new vscode.ProcessExecution(line.command, line.args), ['$vesk']);
    return vscode.tasks.executeTask(t);
  };
  context.subscriptions.push(vscode.commands.registerCommand('vesk.run', run('run')));
  context.subscriptions.push(vscode.commands.registerCommand('vesk.test', run('test')));
  context.subscriptions.push(vscode.commands.registerCommand('vesk.showReferences', async (uri, position) => {
    const u = vscode.Uri.parse(uri);
    const p = new vscode.Position(position.line, position.character);
    const locations = await vscode.commands.executeCommand('vscode.executeReferenceProvider', u, p);
    return vscode.commands.executeCommand('editor.action.showReferences', u, p, locations || []);
  }));
}

function activate(context) {
  registerLenses(context);
  context.subscriptions.push(vscode.tasks.registerTaskProvider('vesk', {
    provideTasks: () => ['check', 'run', 'serve'].map((command) => task({ type: 'vesk', command })),
    resolveTask: (t) => (t.definition.command ? task(t.definition, t.scope) : undefined),
  }));
  startServer(context);
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
