import { describe, expect, it } from "vitest";
import { importProblems } from "./check-imports.mjs";

const tree = (files) => new Map(Object.entries(files));

describe("import rules", () => {
  it("accept pages that share through lib/ and a shell that imports its pages", () => {
    const files = tree({
      "shell/AppShell.tsx": 'import { A } from "../pages/a/A";\nimport { B } from "../pages/b/B";\nimport type { Actions } from "./context";',
      "shell/context.ts": 'import type { Row } from "../lib/rows";',
      "pages/a/A.tsx": 'import type { Actions } from "../../shell/context";\nimport { rows } from "../../lib/rows";\nimport "./a.css";',
      "pages/b/B.tsx": 'import { rows } from "../../lib/rows";\nimport { useState } from "react";',
      "lib/rows.ts": "export const rows = 1;",
    });
    expect(importProblems(files)).toEqual([]);
  });

  it("find a cycle through a type-only import, and one module importing itself", () => {
    const files = tree({
      "shell/AppShell.tsx": 'import { A } from "../pages/a/A";',
      "pages/a/A.tsx": 'import type { ShellProps } from "../../shell/AppShell";',
      "lib/self.ts": 'export * from "./self";',
    });
    expect(importProblems(files)).toEqual(["import cycle: lib/self.ts", "import cycle: pages/a/A.tsx ↔ shell/AppShell.tsx"]);
  });

  it("refuse a page that imports another page, folder or single file", () => {
    const files = tree({
      "pages/a/A.tsx": 'import { Bar } from "../b/Bar";\nimport { P } from "../Placeholder";',
      "pages/b/Bar.tsx": "export const Bar = 1;",
      "pages/Placeholder.tsx": "export const P = 1;",
    });
    expect(importProblems(files)).toEqual([
      "pages/a/A.tsx imports pages/b/Bar.tsx: pages share pieces through components/ or lib/",
      "pages/a/A.tsx imports pages/Placeholder.tsx: pages share pieces through components/ or lib/",
    ]);
  });
});
