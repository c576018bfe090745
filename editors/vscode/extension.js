// Tasks for Vesk programs: vesk check, run and serve on the current file,
// with their diagnostics read by the $vesk problem matcher.
const vscode = require('vscode');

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

function activate(context) {
  context.subscriptions.push(vscode.tasks.registerTaskProvider('vesk', {
    provideTasks: () => ['check', 'run', 'serve'].map((command) => task({ type: 'vesk', command })),
    resolveTask: (t) => (t.definition.command ? task(t.definition, t.scope) : undefined),
  }));
}

function deactivate() {}

module.exports = { activate, deactivate };
