// Import rules of the page's sources, run by `npm test`:
//  - no module reaches itself again through its imports (type-only imports count: a
//    cycle of types is still two modules that cannot be read apart);
//  - a page never imports another page; what pages share lives in components/ or lib/.
//   node scripts/check-imports.mjs [src-dir]
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, normalize, relative } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const SOURCE = /\.(ts|tsx)$/;

/** Relative imports of one file, resolved against the set of known files. */
function importsOf(file, text, files) {
  const { importedFiles } = ts.preProcessFile(text, true, false);
  const out = [];
  for (const { fileName } of importedFiles) {
    if (!fileName.startsWith(".")) continue;
    const base = normalize(join(dirname(file), fileName));
    const target = [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")].find((f) => files.has(f));
    if (target) out.push(target);
  }
  return out;
}

/** The page a file belongs to (its folder under pages/, or the file itself there), or null. */
function pageOf(file) {
  const parts = file.split("/");
  if (parts[0] !== "pages" || parts.length < 2) return null;
  return parts.length === 2 ? parts[1].replace(SOURCE, "") : parts[1];
}

/** The rule breaks among `files` (a map of path relative to src/ → source text), as sentences. */
export function importProblems(files) {
  const graph = new Map();
  for (const [file, text] of files) graph.set(file, importsOf(file, text, files));
  const problems = [];

  for (const [file, targets] of graph) {
    const page = pageOf(file);
    for (const target of targets) {
      const other = pageOf(target);
      if (page && other && other !== page) problems.push(`${file} imports ${target}: pages share pieces through components/ or lib/`);
    }
  }

  // Tarjan's strongly connected components; every component of two or more modules,
  // or a module importing itself, is a cycle.
  let next = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const visit = (v) => {
    index.set(v, next);
    low.set(v, next++);
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v), index.get(w)));
    }
    if (low.get(v) !== index.get(v)) return;
    const component = [];
    let w;
    do {
      w = stack.pop();
      onStack.delete(w);
      component.push(w);
    } while (w !== v);
    if (component.length > 1 || (graph.get(v) ?? []).includes(v)) problems.push(`import cycle: ${component.sort().join(" ↔ ")}`);
  };
  for (const v of [...graph.keys()].sort()) if (!index.has(v)) visit(v);
  return problems;
}

function readSources(root) {
  const files = new Map();
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (SOURCE.test(entry.name) && !entry.name.endsWith(".d.ts")) files.set(relative(root, path), readFileSync(path, "utf8"));
    }
  };
  walk(root);
  return files;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const root = process.argv[2] ?? fileURLToPath(new URL("../src", import.meta.url));
  const problems = importProblems(readSources(root));
  for (const p of problems) console.error(p);
  process.exit(problems.length ? 1 : 0);
}
