// The playground page: the editor with the language server in a worker, and
// Run, Request, Format, Share and the examples around it. Program text and
// outputs only ever reach the page as text nodes.
import { autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { bracketMatching, indentOnInput, syntaxHighlighting } from "@codemirror/language";
import { lintGutter, lintKeymap, setDiagnostics } from "@codemirror/lint";
import { highlightSelectionMatches, searchKeymap } from "@codemirror/search";
import { EditorState, StateEffect, StateField } from "@codemirror/state";
import {
  EditorView, drawSelection, highlightActiveLine, highlightActiveLineGutter, hoverTooltip, keymap,
  lineNumbers, showTooltip,
} from "@codemirror/view";
import { classHighlighter } from "@lezer/highlight";
import { examples } from "virtual:examples";
import { vesk } from "./language.js";
import { decode, encode } from "./share.js";

const name = "main.vsk";
const uri = "file:///main.vsk";
// A run or a request past this is stopped: its worker is ended.
const timeLimit = 5000;

const defaultProgram = `// Run runs the top-level statements; Send calls handle as vesk serve would.
fn greet(name: String) -> String {
  return "hello, " + name + "\\n";
}

fn handle(request: Request) -> Response {
  return text(greet(query(request, "name") ?? "world"));
}
`;

const $ = (id) => document.getElementById(id);
const output = $("output");
const notice = $("notice");
const problems = $("problems");

function say(text) {
  notice.textContent = text;
  notice.hidden = !text;
}

// Outputs come as strings, or as bytes when they are not UTF-8.
const shown = (v) => (typeof v === "string" ? v : new TextDecoder().decode(v));

function show(parts) {
  output.replaceChildren();
  for (const [text, kind] of parts) {
    if (!text) continue;
    const span = document.createElement("span");
    span.className = kind;
    span.textContent = text;
    output.append(span);
  }
}

// ---- the language server, in a worker of its own

const server = new Worker(new URL("worker.js", import.meta.url), { type: "module" });
let nextId = 1;
const pending = new Map();
let version = 0;

function post(message) {
  server.postMessage({ kind: "lsp", message: { jsonrpc: "2.0", ...message } });
}
function lsp(method, params) {
  const id = nextId++;
  post({ id, method, params });
  return new Promise((resolve) => pending.set(id, resolve));
}
function call(kind, args) {
  const id = nextId++;
  server.postMessage({ kind, id, name, ...args });
  return new Promise((resolve) => pending.set(id, resolve));
}

server.onmessage = ({ data }) => {
  if (data.kind === "result") {
    pending.get(data.id)?.(data.result);
    pending.delete(data.id);
    return;
  }
  const m = data.message;
  if (m.id != null && pending.has(m.id)) {
    pending.get(m.id)(m.error ? null : m.result);
    pending.delete(m.id);
  } else if (m.method === "textDocument/publishDiagnostics") {
    published(m.params);
  }
};

// Positions: the server counts UTF-16 units, as the editor does.
function offset(doc, p) {
  const line = doc.line(Math.min(p.line + 1, doc.lines));
  return Math.min(line.from + p.character, line.to);
}
function position(doc, at) {
  const line = doc.lineAt(at);
  return { line: line.number - 1, character: at - line.from };
}
const here = (view, at) => ({ textDocument: { uri }, position: position(view.state.doc, at) });

const severities = { 1: "error", 2: "warning", 3: "info", 4: "info" };

function published(params) {
  if (params.version !== version || !view) return;
  const doc = view.state.doc;
  const diagnostics = params.diagnostics.map((d) => ({
    from: offset(doc, d.range.start),
    to: Math.max(offset(doc, d.range.end), offset(doc, d.range.start)),
    severity: severities[d.severity] ?? "error",
    source: d.source,
    message: d.message,
  }));
  view.dispatch(setDiagnostics(view.state, diagnostics));
  problems.textContent = params.diagnostics.length === 0 ? "No problems"
    : params.diagnostics.map((d) => `${d.range.start.line + 1}:${d.range.start.character + 1}: ${d.source ?? "error"}: ${d.message}`).join("\n");
  problems.dataset.version = String(version);
}

// ---- hover, completion, signature help, definition, rename

function markup(contents) {
  if (typeof contents === "string") return contents;
  if (Array.isArray(contents)) return contents.map(markup).join("\n");
  return contents?.value ?? "";
}

function tooltipDom(text, className) {
  const dom = document.createElement("div");
  dom.className = className;
  dom.textContent = text;
  return { dom };
}

const hover = hoverTooltip(async (view, pos) => {
  const r = await lsp("textDocument/hover", here(view, pos));
  const text = r && markup(r.contents).replace(/^```\w*\n?|\n?```$/gm, "").trim();
  if (!text) return null;
  const doc = view.state.doc;
  return {
    pos: r.range ? offset(doc, r.range.start) : pos,
    end: r.range ? offset(doc, r.range.end) : pos,
    create: () => tooltipDom(text, "vesk-hover"),
  };
});

const kinds = { 3: "function", 6: "variable", 14: "keyword", 7: "type", 22: "type", 25: "type" };
async function complete(context) {
  const word = context.matchBefore(/[A-Za-z_][A-Za-z0-9_]*/);
  if (!word && !context.explicit) return null;
  const r = await lsp("textDocument/completion", here(context.view, context.pos));
  const items = Array.isArray(r) ? r : r?.items ?? [];
  return {
    from: word ? word.from : context.pos,
    options: items.map((i) => ({ label: i.label, detail: i.detail, type: kinds[i.kind], apply: i.insertText ?? i.label })),
    validFor: /^[A-Za-z0-9_]*$/,
  };
}

const setSignature = StateEffect.define();
const signature = StateField.define({
  create: () => null,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setSignature)) return e.value;
    if (value && tr.docChanged) return { ...value, pos: tr.changes.mapPos(value.pos) };
    return value;
  },
  provide: (f) => showTooltip.from(f),
});

async function signatureHelp(view) {
  const r = await lsp("textDocument/signatureHelp", here(view, view.state.selection.main.head));
  const s = r?.signatures?.[r.activeSignature ?? 0];
  const pos = view.state.selection.main.head;
  view.dispatch({
    effects: setSignature.of(s ? { pos, above: true, create: () => tooltipDom(s.label, "vesk-signature") } : null),
  });
}

function jump(view, location) {
  const l = Array.isArray(location) ? location[0] : location;
  if (!l) return;
  const range = l.range ?? l.targetSelectionRange;
  const at = offset(view.state.doc, range.start);
  view.dispatch({ selection: { anchor: at }, scrollIntoView: true });
  view.focus();
}

async function definition(view) {
  jump(view, await lsp("textDocument/definition", here(view, view.state.selection.main.head)));
  return true;
}

async function rename(view) {
  const at = view.state.selection.main.head;
  const ready = await lsp("textDocument/prepareRename", here(view, at));
  if (!ready) {
    say("Nothing to rename here.");
    return true;
  }
  const range = ready.range ?? ready;
  const doc = view.state.doc;
  const old = doc.sliceString(offset(doc, range.start), offset(doc, range.end));
  const to = window.prompt(`Rename ${old} to`, old);
  if (!to || to === old) return true;
  const edit = await lsp("textDocument/rename", { ...here(view, at), newName: to });
  const edits = edit?.changes?.[uri] ?? edit?.documentChanges?.flatMap((c) => c.edits ?? []) ?? [];
  if (edits.length === 0) {
    say(`Cannot rename ${old} to ${to}.`);
    return true;
  }
  const d = view.state.doc;
  view.dispatch({ changes: edits.map((e) => ({ from: offset(d, e.range.start), to: offset(d, e.range.end), insert: e.newText })) });
  return true;
}

// ---- format, run, request, share

function replaceProgram(text) {
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
}

async function format() {
  const source = view.state.doc.toString();
  const r = await call("format", { source });
  if (r.status !== 0) {
    show([[shown(r.stderr), "stderr"]]);
    return true;
  }
  const text = shown(r.stdout);
  // The text may have changed while the worker formatted it.
  if (text !== source && view.state.doc.toString() === source) replaceProgram(text);
  return true;
}

let runner = null;
function startRunner() {
  runner = new Worker(new URL("worker.js", import.meta.url), { type: "module" });
}

// One call in the runner, under the time limit: past it the runner is ended
// and a fresh one started, and the call resolves to null.
let running = false;
function limited(kind, args) {
  running = true;
  for (const b of [$("run"), $("send")]) b.disabled = true;
  const done = () => {
    running = false;
    for (const b of [$("run"), $("send")]) b.disabled = false;
  };
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      runner.terminate();
      startRunner();
      done();
      resolve(null);
    }, timeLimit);
    runner.onmessage = ({ data }) => {
      clearTimeout(timer);
      done();
      resolve(data.result);
    };
    runner.postMessage({ kind, id: 0, name, ...args });
  });
}

const stopped = [`stopped: the program ran past the ${timeLimit / 1000} s limit\n`, "stderr"];

async function run() {
  if (running) return true;
  show([["running…", "note"]]);
  const r = await limited("run", { source: view.state.doc.toString() });
  if (!r) {
    show([stopped]);
    return true;
  }
  show([
    [shown(r.stdout), "stdout"],
    [shown(r.stderr), "stderr"],
    [r.stdout || r.stderr ? "" : "(no output)\n", "note"],
    [`exit status ${r.status}\n`, "note"],
  ]);
  return true;
}

async function send(event) {
  event?.preventDefault();
  if (running) return;
  const method = $("method").value;
  const target = $("target").value;
  show([["sending…", "note"]]);
  const r = await limited("request", { source: view.state.doc.toString(), method, target });
  if (!r) {
    show([stopped]);
    return;
  }
  if (r.status !== 0) {
    show([[shown(r.stderr ?? ""), "stderr"], ["vesk serve would not start\n", "note"]]);
    return;
  }
  const head = [`HTTP/1.1 ${r.code} ${r.reason}`, ...r.headers.map(([n, v]) => `${n}: ${v}`)].join("\n");
  show([
    [`${head}\n\n`, "head"],
    [shown(r.body), "body"],
    [r.stdout ? `\n── printed\n${shown(r.stdout)}` : "", "stdout"],
    [r.log ? `\n── log\n${shown(r.log)}` : "", "stderr"],
  ]);
}

async function share() {
  const fragment = await encode(view.state.doc.toString());
  window.history.replaceState(null, "", `#${fragment}`);
  try {
    await navigator.clipboard.writeText(location.href);
    say("The link to this program is in the address bar and on the clipboard.");
  } catch {
    say("The link to this program is in the address bar.");
  }
}

// ---- the editor

let view = null;
const program = await decode(location.hash).catch(() => {
  say("The link's program could not be read, so the default program is shown.");
  return null;
});

const editorKeys = [
  { key: "Mod-Enter", run: () => (run(), true) },
  { key: "Shift-Alt-f", run: () => (format(), true) },
  { key: "F12", run: (v) => (definition(v), true) },
  { key: "F2", run: (v) => (rename(v), true) },
  { key: "Mod-Shift-Space", run: (v) => (signatureHelp(v), true) },
  { key: "Escape", run: (v) => (v.state.field(signature) ? (v.dispatch({ effects: setSignature.of(null) }), true) : false) },
];

view = new EditorView({
  parent: $("editor"),
  state: EditorState.create({
    doc: program ?? defaultProgram,
    extensions: [
      lineNumbers(), highlightActiveLineGutter(), history(), drawSelection(), indentOnInput(),
      bracketMatching(), closeBrackets(), highlightActiveLine(), highlightSelectionMatches(),
      vesk, syntaxHighlighting(classHighlighter), lintGutter(), hover, signature,
      autocompletion({ override: [complete] }),
      EditorState.tabSize.of(2),
      // Tab is left to move the focus, so the page works from the keyboard alone.
      keymap.of([...editorKeys, ...closeBracketsKeymap, ...defaultKeymap, ...historyKeymap,
        ...completionKeymap, ...searchKeymap, ...lintKeymap]),
      EditorView.contentAttributes.of({ "aria-label": "Program" }),
      EditorView.updateListener.of((u) => {
        if (!u.docChanged) return;
        version++;
        post({ method: "textDocument/didChange", params: { textDocument: { uri, version }, contentChanges: [{ text: u.state.doc.toString() }] } });
        let typed = "";
        u.changes.iterChanges((_a, _b, _c, _d, inserted) => (typed += inserted.toString()));
        if (typed.endsWith("(") || typed.endsWith(",")) signatureHelp(u.view);
        else if (typed.endsWith(")") || typed.endsWith(";")) u.view.dispatch({ effects: setSignature.of(null) });
      }),
    ],
  }),
});

startRunner();
await lsp("initialize", { processId: null, rootUri: null, capabilities: { general: { positionEncodings: ["utf-16"] } } });
post({ method: "initialized", params: {} });
version = 1;
post({ method: "textDocument/didOpen", params: { textDocument: { uri, languageId: "vesk", version, text: view.state.doc.toString() } } });

const menu = $("examples");
for (const e of examples) {
  const option = document.createElement("option");
  option.value = e.name;
  option.textContent = e.name;
  menu.append(option);
}
menu.addEventListener("change", () => {
  const e = examples.find((x) => x.name === menu.value);
  if (e) replaceProgram(e.source);
  menu.value = "";
  view.focus();
});
$("run").addEventListener("click", run);
$("format").addEventListener("click", format);
$("share").addEventListener("click", share);
$("request").addEventListener("submit", send);
performance.mark("vesk-editable");
document.body.dataset.ready = "true";
