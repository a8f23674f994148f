import { beforeEach, describe, expect, it } from "vitest";
import { CONVERSATIONS_KEY, LEGACY_KEY, MODE_KEY, cutAfterLastUser, isReady, loadConversations, loadMode, saveConversations, titleFor, type AssistantConversation } from "./conversations";

const conv = (id: string, updatedAt = 0, messages: AssistantConversation["messages"] = []): AssistantConversation => ({ id, title: id, messages, createdAt: 0, updatedAt });

describe("stored conversations", () => {
  beforeEach(() => window.localStorage.clear());

  it("drops a conversation with a foreign role whole and falls back to the legacy list", () => {
    window.localStorage.setItem(CONVERSATIONS_KEY, JSON.stringify([{ id: "a", messages: [{ role: "system", content: "x" }] }]));
    window.localStorage.setItem(LEGACY_KEY, JSON.stringify([{ role: "assistant", content: "hi" }, { role: "user", content: "一二三四五六七八九十一二三四五六七八九十一二三四五六" }]));
    const list = loadConversations(5);
    expect(list).toHaveLength(1);
    expect(list[0].id).toBe("conv-5");
    expect(list[0].title).toBe("一二三四五六七八九十一二三四五六七八九十一二三四");
    expect(window.localStorage.getItem(LEGACY_KEY)).toBeNull();
  });

  it("keeps the last 30 of the list and never restores the execute mode", () => {
    saveConversations(Array.from({ length: 31 }, (_, i) => conv(`c${i}`)));
    const list = loadConversations();
    expect(list).toHaveLength(30);
    expect(list[0].id).toBe("c1");
    window.localStorage.setItem(MODE_KEY, "execute");
    expect(loadMode()).toBe("manage");
    window.localStorage.setItem(MODE_KEY, "read");
    expect(loadMode()).toBe("read");
  });

  it("keeps a conversation with damaged optional fields, dropping only those fields", () => {
    window.localStorage.setItem(
      CONVERSATIONS_KEY,
      JSON.stringify([
        {
          id: "a",
          updatedAt: "yesterday",
          createdAt: 1e20,
          messages: [
            { role: "user", content: "q", attachments: "shot.png", extra: 1 },
            { role: "assistant", content: "a", thinking: ["t", 3], actions: [{ tool: "list_projects", ok: true, summary: "1 个" }, "x", { ok: true }], elapsedMs: "fast", error: "yes" },
            { role: "user", content: "r", attachments: [{ name: "a.md", path: "/h/a.md", kind: "file" }, { name: 1 }] },
          ],
        },
      ]),
    );
    const [c] = loadConversations();
    expect(c).toEqual({
      id: "a",
      title: "",
      createdAt: 0,
      updatedAt: 0,
      messages: [
        { role: "user", content: "q" },
        { role: "assistant", content: "a", thinking: ["t"], actions: [{ tool: "list_projects", ok: true, summary: "1 个" }] },
        { role: "user", content: "r", attachments: [{ name: "a.md", path: "/h/a.md", kind: "file" }] },
      ],
    });
  });

  it("titles, cuts and judges readiness", () => {
    expect(titleFor("", [{ name: "shot.png", path: "/a/shot.png" }])).toBe("shot.png");
    expect(titleFor("", [])).toBe("附件");
    const msgs = [
      { role: "user" as const, content: "q" },
      { role: "assistant" as const, content: "a" },
    ];
    expect(cutAfterLastUser(msgs)).toEqual([msgs[0]]);
    expect(cutAfterLastUser([msgs[1]])).toBeNull();
    expect(isReady({ enabled: true, keyPresent: true, model: "", baseUrl: "", detail: "", keySource: "memory" })).toBe(false);
    expect(isReady({ enabled: true, keyPresent: true, model: "m", baseUrl: "", detail: "", keySource: "local" })).toBe(true);
  });
});

