import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { api } from "../../api/native";
import { usePersonaEditor } from "./usePersonaEditor";
import { MEMORY_TEMPLATE, type PersonaFileEntry, type PersonaPoolView } from "./personaModel";

const file = (name: string, kind = "persona"): PersonaFileEntry => ({ name, path: `/pools/p/${name}`, kind, size: 1, modified: "" });
const pool: PersonaPoolView = { id: "p", name: "前端", dir: "/pools/p", files: [file("PERSONA.md"), file("SOUL.md"), file("logo.png", "attachment")], agents: [] };

// Each read waits until the test settles it, to choose the order the answers arrive in.
function slowReads() {
  const waiting = new Map<string, { resolve: (v: string) => void; reject: (e: unknown) => void }>();
  vi.spyOn(api, "readPoolPersona").mockImplementation(
    (_pool: string, name: string) =>
      new Promise((resolve, reject) => {
        waiting.set(name, { resolve: resolve as (v: string) => void, reject });
      }),
  );
  return waiting;
}

afterEach(() => vi.restoreAllMocks());

describe("usePersonaEditor", () => {
  it.each([
    ["a second file", (e: ReturnType<typeof usePersonaEditor>) => e.openFile(pool, file("SOUL.md")), { fileName: "SOUL.md", text: "灵魂", loadingFile: false }],
    ["an attachment", (e: ReturnType<typeof usePersonaEditor>) => e.openFile(pool, file("logo.png", "attachment")), { fileName: "logo.png", text: "", loadingFile: false }],
    ["a new memory file", (e: ReturnType<typeof usePersonaEditor>) => e.startNew(true), { fileName: "", text: MEMORY_TEMPLATE, loadingFile: false }],
    ["nothing (the pool went away)", (e: ReturnType<typeof usePersonaEditor>) => e.resetEditor(), { fileName: "", text: "", loadingFile: false }],
  ])("a slow read is dropped, answer or failure, once the editor moved on to %s", async (_label, moveOn, expected) => {
    const waiting = slowReads();
    const notify = vi.fn();
    const { result } = renderHook(() => usePersonaEditor(notify));
    act(() => result.current.openFile(pool, file("PERSONA.md")));
    expect(result.current.loadingFile).toBe(true);
    act(() => moveOn(result.current));
    await act(async () => waiting.get("SOUL.md")?.resolve("灵魂"));
    await act(async () => waiting.get("PERSONA.md")!.resolve("旧的人设"));
    expect(result.current).toMatchObject(expected);

    // The same for a failure: the read of a file no longer shown says nothing.
    act(() => result.current.openFile(pool, file("PERSONA.md")));
    act(() => moveOn(result.current));
    await act(async () => waiting.get("PERSONA.md")!.reject("文件不存在"));
    expect(notify).not.toHaveBeenCalled();
  });

  it("fills the editor with the file it opened, and a failed read ends the loading with the native sentence", async () => {
    const waiting = slowReads();
    const notify = vi.fn();
    const { result } = renderHook(() => usePersonaEditor(notify));
    act(() => result.current.openFile(pool, file("PERSONA.md")));
    await act(async () => waiting.get("PERSONA.md")!.resolve("我是前端助手"));
    expect(result.current).toMatchObject({ fileName: "PERSONA.md", nameInput: "PERSONA.md", text: "我是前端助手", base: "我是前端助手", loadingFile: false });

    // Opening the same file again reads it again.
    act(() => result.current.openFile(pool, file("PERSONA.md")));
    expect(result.current.loadingFile).toBe(true);
    await act(async () => waiting.get("PERSONA.md")!.reject("权限不足"));
    expect(result.current.loadingFile).toBe(false);
    expect(notify).toHaveBeenCalledExactlyOnceWith("error", "权限不足");
  });
});
