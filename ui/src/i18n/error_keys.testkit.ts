// For the tests: finds the error keys that the application's C++ sources answer with: the texts given to the error-construction
// forms `fail(...)`, `Error{...}` and `Error(...)`, where the text is the argument itself or a branch of it
// (`fail(a ? "x" : "y")`), and the texts returned by a function whose result is given to them
// (`fail(failure_kind(gw))`). Texts inside a nested call (`fail(describe(v, "i64"))`) are that call's arguments,
// not keys, and free-text messages (with blanks or other characters) are not keys either.

/** The shape of an error key: "offline", "login_locked", "ticket.not_found", "fractionDigitsChangeTooLarge". */
const KEY = /^[a-z][A-Za-z0-9]*(?:[._][A-Za-z0-9]+)*$/;
const CONSTRUCTION = /\b(?:fail\s*\(|Error\s*[({])/g;

/** The source without its comments; string and character literals are kept as they are. */
export function withoutComments(source: string): string {
  let out = '';
  let i = 0;
  while (i < source.length) {
    const c = source[i]!;
    const next = source[i + 1];
    if (c === '/' && next === '/') {
      while (i < source.length && source[i] !== '\n') i++;
    } else if (c === '/' && next === '*') {
      const end = source.indexOf('*/', i + 2);
      i = end < 0 ? source.length : end + 2;
      out += ' ';
    } else if (c === 'R' && next === '"' && !/\w/.test(source[i - 1] ?? '')) {
      // a raw string: R"delim( ... )delim"
      const open = source.indexOf('(', i + 2);
      const delim = source.slice(i + 2, open);
      const end = source.indexOf(')' + delim + '"', open);
      const stop = end < 0 ? source.length : end + delim.length + 2;
      out += source.slice(i, stop);
      i = stop;
    } else if (c === '"' || c === "'") {
      const start = i++;
      while (i < source.length && source[i] !== c && source[i] !== '\n') i += source[i] === '\\' ? 2 : 1;
      out += source.slice(start, ++i);
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

interface Piece {
  /** A string literal's text, or the name of a function called at this level. */
  literal?: string;
  call?: string;
}

/** The literals and the calls at the top level of the bracketed text that starts at `from` (just after the bracket). */
function topLevel(code: string, from: number): Piece[] {
  const pieces: Piece[] = [];
  let depth = 0;
  for (let i = from; i < code.length; i++) {
    const c = code[i]!;
    if (c === '"') {
      const start = ++i;
      while (i < code.length && code[i] !== '"') i += code[i] === '\\' ? 2 : 1;
      if (depth === 0) pieces.push({ literal: code.slice(start, i) });
    } else if (c === "'") {
      i++;
      while (i < code.length && code[i] !== "'") i += code[i] === '\\' ? 2 : 1;
    } else if (c === '(' || c === '{' || c === '[') {
      if (depth === 0 && c === '(') {
        // a plain function called here; a qualified or member call (std::string(...), rt::describe(...),
        // r.missing(...)) names another scope's function, whose texts are no keys of this one
        const name = /(::|\.|->)?\s*([A-Za-z_]\w*)\s*$/.exec(code.slice(Math.max(from, i - 80), i));
        if (name && !name[1]) pieces.push({ call: name[2] });
      }
      depth++;
    } else if (c === ')' || c === '}' || c === ']') {
      if (depth === 0) break;
      depth--;
    }
  }
  return pieces;
}

/**
 * The key-shaped texts that the functions named `name` return directly (`return "offline";`): those defined in
 * `own` (the file of the call) when it defines one, else those of any file.
 */
function returnedKeys(own: string, files: readonly string[], name: string): string[] {
  const head = new RegExp(`\\b${name}\\s*\\([^;{}]*\\)\\s*(?:const\\s*)?(?:noexcept\\s*)?\\{`, 'g');
  const bodies = (code: string) => [...code.matchAll(head)].map((m) => body(code, m.index + m[0].length));
  const mine = bodies(own);
  return (mine.length > 0 ? mine : files.flatMap(bodies)).flatMap(returned);
}

/** The key-shaped texts that a function body returns: whole or as a branch (`return a ? "x" : "y";`). */
function returned(text: string): string[] {
  const found: string[] = [];
  for (const m of text.matchAll(/\b(?:co_)?return\b/g)) {
    let depth = 0;
    for (let i = m.index + m[0].length; i < text.length; i++) {
      const c = text[i]!;
      if (c === '"') {
        const start = ++i;
        while (i < text.length && text[i] !== '"') i += text[i] === '\\' ? 2 : 1;
        if (depth === 0 && KEY.test(text.slice(start, i))) found.push(text.slice(start, i));
      } else if (c === '(' || c === '{' || c === '[') depth++;
      else if (c === ')' || c === '}' || c === ']') depth--;
      else if (c === ';' && depth === 0) break;
      if (depth < 0) break;
    }
  }
  return found;
}

/** The text from `start` (just after an opening brace) up to the brace that closes it. */
function body(code: string, start: number): string {
  let depth = 1;
  let i = start;
  for (; i < code.length && depth > 0; i++) {
    if (code[i] === '"') {
      i++;
      while (i < code.length && code[i] !== '"') i += code[i] === '\\' ? 2 : 1;
    } else if (code[i] === '{') depth++;
    else if (code[i] === '}') depth--;
  }
  return code.slice(start, i);
}

/** Every error key the sources answer with, each with the files that produce it, in key order. */
export function collectErrorKeys(sources: Readonly<Record<string, string>>): Map<string, string[]> {
  const files = Object.entries(sources).map(([path, text]) => [path, withoutComments(text)] as const);
  const codes = files.map(([, code]) => code);
  const keys = new Map<string, Set<string>>();
  const add = (key: string, path: string) => {
    if (!KEY.test(key)) return;
    if (!keys.has(key)) keys.set(key, new Set());
    keys.get(key)!.add(path);
  };
  for (const [path, code] of files) {
    for (const m of code.matchAll(CONSTRUCTION)) {
      for (const piece of topLevel(code, m.index + m[0].length)) {
        if (piece.literal !== undefined) add(piece.literal, path);
        else if (piece.call) for (const key of returnedKeys(code, codes, piece.call)) add(key, path);
      }
    }
  }
  return new Map([...keys].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)).map(([k, v]) => [k, [...v].sort()]));
}
