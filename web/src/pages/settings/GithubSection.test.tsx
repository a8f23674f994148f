import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { GithubStatus, Snapshot } from "../../api/types";
import { installFakeNative, removeFakeNative, type FakeNative } from "../../test/fakeNative";
import { renderPage } from "../../test/shell";
import { githubBadge, githubChip, githubSection, isOwnerRepo } from "./GithubSection";
import { SettingsPage } from "./SettingsPage";
import { partly } from "../../test/partly";

const status = (extra: Partial<GithubStatus> = {}): GithubStatus => ({
  tokenSet: true,
  tokenHint: "••••9z8y",
  syncRepo: "octo/ledger",
  login: "",
  mode: "token",
  ghAvailable: false,
  ghLogin: "",
  ...extra,
});

let native: FakeNative;
beforeEach(() => {
  native = installFakeNative({
    answers: {
      get_app_info: () => ({ version: "0.13.6" }),
      github_config: () => status(),
      github_save: ({ syncRepo }) => status({ syncRepo: syncRepo as string }),
      github_inspect_sync_repo: ({ repo }) => {
        if (repo === "octo/code") return { fullName: repo, private: false, hasCode: true, hasLedger: false, hint: "x" };
        throw "GitHub API 404：{}";
      },
      github_sync: () => "https://github.com/octo/code/commit/1",
      github_pull: () => 0,
    },
  });
});
afterEach(() => {
  cleanup();
  removeFakeNative();
});

// The section inside the page's frame, which loads the configuration 80 ms after opening.
const draw = () => renderPage(partly<Snapshot>({ projects: [], config: {} }), (s) => <SettingsPage snapshot={s} sections={[githubSection]} />);
// Until the configuration (and the inspection it starts) has arrived.
const settle = () => waitFor(() => expect(native.named("github_config").length).toBeGreaterThan(0)).then(() => act(() => new Promise((r) => setTimeout(r, 20))));

describe("GithubSection", () => {
  it("repository texts, the section badge and the panel chip", () => {
    expect(["o/r", " o/r "].map(isOwnerRepo)).toEqual([true, true]);
    expect(["o", "o/r/x", "/r", "o/"].map(isOwnerRepo)).toEqual([false, false, false, false]);
    const cases: [GithubStatus | null, string, string, string][] = [
      [null, "读取中…", "未配置", "muted"],
      [status({ mode: "gh", ghLogin: "octo" }), "gh 登录 @octo", "gh 登录 @octo", "ok"],
      [status({ mode: "gh" }), "gh 登录", "gh 登录", "ok"],
      [status(), "Token 已配置", "Token ••••9z8y", "ok"],
      [status({ mode: "" }), "未登录", "未配置", "muted"],
    ];
    for (const [s, badge, chip, tone] of cases) {
      expect(githubBadge(s)).toEqual({ text: badge, tone });
      expect(githubChip(s)).toEqual({ text: chip, tone });
    }
  });

  it("loads at 80 ms into the badge; a failed load is the error toast", async () => {
    let asked = 0;
    native.answers.github_config = () => {
      asked = Date.now();
      return status();
    };
    const drawn = Date.now();
    const { actions } = draw();
    expect(document.querySelector(".settings-detail-head .chip")?.textContent).toBe("读取中…");
    await settle();
    // A timer never fires early; under load it may fire late.
    expect(asked - drawn).toBeGreaterThanOrEqual(75);
    expect(native.named("github_config")).toHaveLength(1);
    await waitFor(() => expect(document.querySelector(".settings-detail-head .chip")?.textContent).toBe("Token 已配置"));
    expect(document.querySelector(".settings-detail-head .chip")?.textContent).toBe("Token 已配置");
    expect((document.querySelector(".github-repo") as HTMLInputElement).value).toBe("octo/ledger");
    cleanup();
    native.answers.github_config = () => {
      throw "读取 github.json 失败：坏了";
    };
    native.calls.length = 0;
    const second = draw();
    await settle();
    await waitFor(() => expect(second.actions.notify).toHaveBeenCalled());
    expect(second.actions.notify).toHaveBeenCalledWith("error", "读取 github.json 失败：坏了");
    expect(actions.notify).not.toHaveBeenCalledWith("error", expect.anything());
  });

  it("saving with an empty token field keeps the stored token and inspects the new repository", async () => {
    const { actions } = draw();
    await settle();
    const token = document.querySelector(".github-token") as HTMLInputElement;
    expect(token.placeholder).toBe("已保存 ••••9z8y，留空则不修改");
    expect(screen.queryByText(/这个仓库是项目代码仓库/)).toBeNull();
    fireEvent.change(document.querySelector(".github-repo")!, { target: { value: " octo/code " } });
    await act(async () => fireEvent.click(screen.getByText("保存配置")));
    await settle();
    expect(native.named("github_save")[0].args).toEqual({ syncRepo: "octo/code" });
    expect(actions.notify).toHaveBeenCalledWith("ok", "GitHub 配置已保存");
    expect(screen.getByText(/这个仓库是项目代码仓库/).textContent).toContain("而且是公开仓库");
    // A sync into it still goes through, with the reminder after it.
    await act(async () => fireEvent.click(screen.getByText("推送账本快照")));
    expect(actions.notify).toHaveBeenCalledWith("ok", "账本已同步：https://github.com/octo/code/commit/1");
    expect(actions.notify).toHaveBeenCalledWith("info", "提醒：这次账本提交进了项目代码仓库，建议换一个独立的私有仓库再继续同步。");
  });

  it("a typed token is sent trimmed and the field is emptied; a failed inspection shows no warning", async () => {
    draw();
    await settle();
    expect(native.named("github_inspect_sync_repo")[0].args).toEqual({ repo: "octo/ledger" });
    fireEvent.change(document.querySelector(".github-token")!, { target: { value: "  tok-1234  " } });
    await act(async () => fireEvent.click(screen.getByText("保存配置")));
    await settle();
    expect(native.named("github_save")[0].args).toEqual({ token: "tok-1234", syncRepo: "octo/ledger" });
    expect((document.querySelector(".github-token") as HTMLInputElement).value).toBe("");
    expect(screen.queryByText(/这个仓库是项目代码仓库/)).toBeNull();
  });

  it("pull refreshes and counts; collaborator buttons only for owner/repo", async () => {
    const { actions } = draw();
    await settle();
    await act(async () => fireEvent.click(screen.getByText("拉取并合并账本")));
    expect(actions.notify).toHaveBeenCalledWith("ok", "远程账本没有新记录");
    expect(actions.refresh).toHaveBeenCalled();
    expect(screen.getByText("合作者设置")).toBeTruthy();
    fireEvent.change(document.querySelector(".github-repo")!, { target: { value: "a/b/c" } });
    expect(screen.queryByText("合作者设置")).toBeNull();
  });
});
