import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { GithubRepoView, Project, Snapshot } from "../../api/types";
import { installFakeNative, removeFakeNative } from "../../test/fakeNative";
import { renderPage } from "../../test/shell";
import { GithubRepoPanel, hasGithubRemote, issueRows } from "./GithubRepoPanel";

const view: GithubRepoView = {
  owner: "octo",
  repo: "hello",
  stars: 42,
  defaultBranch: "trunk",
  openIssues: 3,
  fetchedAt: new Date().toISOString(),
  commits: [{ sha: "0123456789", short: "0123456", message: "first", author: "ann", date: "2025-01-01T00:00:00Z" }],
  issues: [{ number: 7, title: "bug", state: "open", user: "u", isPr: false, updatedAt: "" }],
  pulls: [{ number: 9, title: "feature", state: "closed", user: "p", isPr: true, updatedAt: "" }],
};
const project = { id: "p1", name: "hello", path: "/w/hello", remote: "git@github.com:octo/hello.git" } as Project;

afterEach(() => {
  cleanup();
  removeFakeNative();
});

describe("GithubRepoPanel", () => {
  it("exists only for a GitHub remote and lists pull requests before issues", () => {
    expect(hasGithubRemote(project)).toBe(true);
    expect(hasGithubRemote({ remote: "https://gitlab.com/o/r" })).toBe(false);
    expect(hasGithubRemote({})).toBe(false);
    expect(issueRows(view).map((i) => i.number)).toEqual([9, 7]);
  });

  it("loads once on opening, shows a failure with its hint, and loads again on request", async () => {
    let fail = true;
    const native = installFakeNative({
      answers: {
        github_repo: () => {
          if (fail) throw "请先在设置中配置 GitHub Token，或使用本机已登录的 gh";
          return view;
        },
      },
    });
    const { actions } = renderPage({} as Snapshot, () => <GithubRepoPanel project={project} />);
    await act(async () => fireEvent.click(screen.getByText("GitHub")));
    expect(screen.getByText("同步失败：请先在设置中配置 GitHub Token，或使用本机已登录的 gh")).toBeTruthy();
    expect(screen.getByText("可在「设置 → GitHub」配置 Token 后重试。")).toBeTruthy();
    fail = false;
    await act(async () => fireEvent.click(screen.getByText("同步 GitHub")));
    expect(actions.notify).toHaveBeenCalledWith("ok", "GitHub 同步完成：octo/hello");
    expect(screen.getByText("42")).toBeTruthy();
    expect(screen.getByText("PR #9")).toBeTruthy();
    expect(screen.getByText("Issue #7")).toBeTruthy();
    expect(screen.getByText(/trunk · 更新于/)).toBeTruthy();
    // Closing and opening again keeps the view without another request.
    fireEvent.click(screen.getByLabelText("关闭"));
    await act(async () => fireEvent.click(screen.getByText("GitHub")));
    expect(native.named("github_repo")).toHaveLength(2);
  });
});
