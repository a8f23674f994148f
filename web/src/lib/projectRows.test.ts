import { describe, expect, it } from "vitest";
import type { Project } from "../api/types";
import { rowFor } from "./projectRows";

const proj = (id: string, extra: Partial<Project> = {}): Project => ({ id, name: id, path: `/w/${id}`, ...extra });

describe("usage and timing rows", () => {
  it("match by id, or by name only when the name is unique", () => {
    const rows = [{ project: "app", totalTokens: 5 }, { projectId: "b", project: "other", totalTokens: 9 }];
    const a = proj("a", { name: "app" });
    expect(rowFor(rows, a, [a])?.totalTokens).toBe(5);
    const twin = proj("a2", { name: "app" });
    expect(rowFor(rows, a, [a, twin])).toBeUndefined();
    const b = proj("b", { name: "zzz" });
    expect(rowFor(rows, b, [a, b])?.totalTokens).toBe(9);
  });
});
