import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { GithubStatus, Snapshot } from "../../api/types";
import { installFakeNative, removeFakeNative, type FakeNative } from "../../test/fakeNative";
import { renderPage } from "../../test/shell";
import { GithubSection, githubBadge, isOwnerRepo } from "./GithubSection";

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

const draw = () => renderPage({ projects: [] } as unknown as Snapshot, () => <GithubSection />);
const settle = () => act(async () => {});

describe("GithubSection", () => {
  it("repository texts and the head chip", () => {
    expect(["o/r", " o/r "].map(isOwnerRepo)).toEqual([true, true]);
    expect(["o", "o/r/x", "/r", "o/"].map(isOwnerRepo)).toEqual([false, false, false, false]);
    expect(githubBadge(status({ mode: "gh", ghLogin: "octo" }))).toEqual({ text: "gh 登录 @octo", tone: "ok" });
    expect(githubBadge(status()).text).toBe("Token ••••9z8y");
    expect(githubBadge(status({ mode: "" })).tone).toBe("muted");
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
