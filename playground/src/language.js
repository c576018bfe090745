// Vesk's highlighting: its tokens by a stream tokenizer, as the editor's
// grammar in editors/vscode names them.
import { StreamLanguage } from "@codemirror/language";

const keywords = new Set(["fn", "let", "if", "else", "return"]);
const atoms = new Set(["true", "false", "null"]);
const types = new Set(["Int", "Bool", "String", "Void", "Request", "Response"]);

export const vesk = StreamLanguage.define({
  name: "vesk",
  token(stream) {
    if (stream.eatSpace()) return null;
    if (stream.match("//")) {
      stream.skipToEnd();
      return "comment";
    }
    if (stream.peek() === '"') {
      stream.next();
      let escaped = false;
      for (let c; (c = stream.next()) != null; ) {
        if (c === '"' && !escaped) break;
        escaped = c === "\\" && !escaped;
      }
      return "string";
    }
    if (stream.match(/^[0-9]+/)) return "number";
    const word = stream.match(/^[A-Za-z_][A-Za-z0-9_]*/);
    if (word) {
      const w = word[0];
      if (keywords.has(w)) return "keyword";
      if (atoms.has(w)) return "atom";
      if (types.has(w)) return "typeName";
      return stream.match(/^\s*\(/, false) ? "variableName.function" : "variableName";
    }
    if (stream.match(/^(->|==|!=|<=|>=|&&|\|\||\?\?|[-+*\/%!<>=?])/)) return "operator";
    stream.next();
    return "punctuation";
  },
  languageData: { commentTokens: { line: "//" }, closeBrackets: { brackets: ["(", "{", '"'] } },
});
