import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Snapshot } from "../../api/types";
import { installFakeNative, removeFakeNative, type FakeNative } from "../../test/fakeNative";
import { renderPage } from "../../test/shell";
import { AssistantProvider } from "../../assistant/AssistantProvider";
import { SettingsPage } from "./SettingsPage";
import { partly } from "../../test/partly";

const config = { autoAllowMaxLines: 30, autoAllowMaxFiles: 3, splitAboveLines: 150, splitAboveFiles: 10, maxCommitsPerHour: 6, blockPush: true, backupKeep: 5, gatewayPort: 8787 };
const snap = (c: Record<string, unknown>): Snapshot => partly<Snapshot>({ projects: [], agents: [], config: c, stats: {}, ledgerPath: "/h/.ostrand/ledger.jsonl" });

let native: FakeNative;
beforeEach(() => {
  native = installFakeNative({
    answers: {
      get_app_info: () => ({ version: "0.13.6", shellName: "WebKitGTK", shellVersion: "2.50.6", backupCount: 2 }),
      update_config: ({ config }) => ({ ...(config as object), saved: true }),
    },
    otherwise: () => null,
  });
});
afterEach(() => {
  cleanup();
  removeFakeNative();
});

const wait = (ms: number) => act(() => new Promise((r) => setTimeout(r, ms)));
const badge = () => document.querySelector(".settings-detail-head .chip")?.textContent;
const companionBundle = ["companion_status", "companion_devices", "relay_status", "remote_relay_status", "official_relay_available"];
const calledAny = (names: string[]) => names.filter((n) => native.named(n).length > 0);

const input = (name: string) => document.querySelector(`input[name=${name}]`) as HTMLInputElement;

describe("SettingsPage", () => {
  it("a typed threshold survives snapshots; untouched keys follow a changed stored config", async () => {
    const view = renderPage(snap(config), (s) => <SettingsPage snapshot={s} />);
    await act(async () => fireEvent.change(input("splitAboveLines"), { target: { value: "222" } }));
    // The same stored settings again (a ledger append): nothing moves.
    await act(async () => view.actions.patchSnapshot(() => snap({ ...config })));
    expect(input("splitAboveLines").value).toBe("222");
    // Stored settings changed elsewhere: the untouched key follows, the typed one stays.
    await act(async () => view.actions.patchSnapshot(() => snap({ ...config, autoAllowMaxLines: 40, splitAboveLines: 160 })));
    expect(input("splitAboveLines").value).toBe("222");
    expect(input("autoAllowMaxLines").value).toBe("40");
    // Saving sends only the typed key (another writer may have changed the rest since);
    // its answer replaces everything.
    await act(async () => fireEvent.click(screen.getByText("保存参数")));
    const sent = native.named("update_config")[0].args.config as Record<string, unknown>;
    expect(sent).toEqual({ splitAboveLines: 222 });
    expect(view.actions.notify).toHaveBeenCalledWith("ok", "参数已保存");
    await act(async () => view.actions.patchSnapshot(() => snap({ ...config, splitAboveLines: 300 })));
    expect(input("splitAboveLines").value).toBe("300");
  });

  it("an emptied threshold is 0, an emptied port is 8787; a refusal is the error toast", async () => {
    native.answers.update_config = () => {
      throw "阈值不合法：拆分阈值必须大于自动放行阈值，频率上限至少为 1";
    };
    const view = renderPage(snap(config), (s) => <SettingsPage snapshot={s} />);
    await act(async () => fireEvent.change(input("splitAboveLines"), { target: { value: "" } }));
    expect(input("splitAboveLines").value).toBe("0");
    await act(async () => fireEvent.click(screen.getByText("保存参数")));
    expect(view.actions.notify).toHaveBeenCalledWith("error", "阈值不合法：拆分阈值必须大于自动放行阈值，频率上限至少为 1");
    await act(async () => fireEvent.click(screen.getByText("用量网关")));
    await act(async () => fireEvent.change(input("gatewayPort"), { target: { value: "" } }));
    expect(input("gatewayPort").value).toBe("8787");
  });

  it("lists the ten sections; the about section names the WebKitGTK runtime", async () => {
    renderPage(snap(config), (s) => <SettingsPage snapshot={s} />);
    await act(async () => {});
    const names = [...document.querySelectorAll(".settings-nav-name")].map((n) => n.textContent);
    expect(names).toEqual(["审批与自动化", "模型与 AI 助理", "用量网关", "手机与配对", "记账契约", "GitHub 与同步", "安全与权限", "数据、备份与存储", "通用与外观", "关于与更新"]);
    await act(async () => fireEvent.click(screen.getByText("关于与更新")));
    expect(document.querySelector(".about-runtime")?.textContent).toBe("WebKitGTK 2.50.6");
    expect(document.querySelector(".settings-detail-head .chip")?.textContent).toBe("v0.13.6");
    await act(async () => fireEvent.click(screen.getByText("手机与配对")));
    expect(document.querySelector(".phone-section")).toBeTruthy();
  });

  it("the assistant badge follows its status; 保存参数 reloads the status and the provider's", async () => {
    let assistant = { enabled: false, keyPresent: false, keySource: "none", detail: "未启用", baseUrl: "", model: "" };
    native.answers.assistant_status = () => assistant;
    renderPage(snap(config), (s) => (
      <AssistantProvider>
        <SettingsPage snapshot={s} />
      </AssistantProvider>
    ));
    await act(async () => fireEvent.click(screen.getByText("模型与 AI 助理")));
    await waitFor(() => expect(badge()).toBe("助理未启用"));
    // The section edits the page's draft: a save from it sends only what was typed.
    fireEvent.change(document.querySelector(".assistant-model")!, { target: { value: "deepseek-chat" } });
    assistant = { ...assistant, enabled: true, keySource: "local", detail: "本地端点" };
    const before = native.named("assistant_status").length;
    await act(async () => fireEvent.click(screen.getByText("审批与自动化")));
    await act(async () => fireEvent.click(screen.getByText("保存参数")));
    expect(native.named("update_config")[0].args.config).toEqual({ assistantModel: "deepseek-chat" });
    // One status call for the page's badge, one for the assistant provider.
    expect(native.named("assistant_status").length).toBe(before + 2);
    await act(async () => fireEvent.click(screen.getByText("模型与 AI 助理")));
    expect(badge()).toBe("本地端点");
    expect(document.querySelector(".settings-detail-head .chip")?.className).toContain("ok");
  });

  it("the companion bundle comes once, at 1200 ms or when its section opens first; its badge", async () => {
    native.answers.companion_status = () => ({ running: true, port: 8789, lan: false, urls: [] });
    native.answers.companion_devices = () => [];
    renderPage(snap(config), (s) => <SettingsPage snapshot={s} />);
    await wait(500);
    expect(calledAny(companionBundle)).toEqual([]);
    await waitFor(() => expect(calledAny(companionBundle)).toEqual(companionBundle), { timeout: 3000 });
    await act(async () => fireEvent.click(screen.getByText("手机与配对")));
    expect(badge()).toBe("伴侣运行中 · :8789");
    // Opening the section again loads nothing again.
    await act(async () => fireEvent.click(screen.getByText("用量网关")));
    await act(async () => fireEvent.click(screen.getByText("手机与配对")));
    expect(native.named("companion_status")).toHaveLength(1);
    cleanup();

    native.calls.length = 0;
    native.answers.companion_status = () => ({ running: false, port: 8789, lan: false, urls: [] });
    renderPage(snap(config), (s) => <SettingsPage snapshot={s} />);
    await act(async () => fireEvent.click(screen.getByText("手机与配对")));
    expect(calledAny(companionBundle)).toEqual(companionBundle);
    // Past the moment the timer would have made them: still once each.
    await wait(1400);
    expect(companionBundle.map((n) => native.named(n).length)).toEqual([1, 1, 1, 1, 1]);
    expect(badge()).toBe("伴侣已关闭");
  });
});
