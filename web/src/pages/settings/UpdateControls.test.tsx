import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Snapshot, UpdateInfo } from "../../api/types";
import { installFakeNative, removeFakeNative, type FakeNative } from "../../test/fakeNative";
import { renderPage } from "../../test/shell";
import { QUIT_DELAY_MS, UpdateControls } from "./UpdateControls";

const release = (extra: Partial<UpdateInfo> = {}): UpdateInfo => ({
  current: "0.13.6",
  latest: "v0.14.0",
  hasUpdate: true,
  url: "https://github.com/ostrand/palimar/releases/tag/v0.14.0",
  notes: "",
  publishedAt: "",
  assetUrl: "https://github.com/ostrand/palimar/releases/download/v0.14.0/palimar-0.14.0-x86_64-linux",
  sha256: "a".repeat(64),
  assetName: "palimar-0.14.0-x86_64-linux",
  ...extra,
});

let native: FakeNative;
let info: UpdateInfo;
beforeEach(() => {
  info = release();
  native = installFakeNative({
    answers: {
      check_app_update: () => info,
      install_app_update: () => "/run/user/1/palimar-update/palimar-0.14.0-x86_64-linux",
      quit_app: () => null,
    },
  });
});
afterEach(() => {
  cleanup();
  removeFakeNative();
  vi.useRealTimers();
});

const snapshot = {} as Snapshot;

describe("UpdateControls", () => {
  it("offers the install only with both a file and a digest, and the release page when there is one", async () => {
    info = release({ sha256: "" });
    const { actions } = renderPage(snapshot, () => <UpdateControls />);
    await act(async () => fireEvent.click(screen.getByText("检查应用更新")));
    expect(actions.notify).toHaveBeenCalledWith("info", "发现新版本 v0.14.0（当前 0.13.6）");
    expect(screen.getByText("新版本 v0.14.0（当前 0.13.6）")).toBeTruthy();
    expect(screen.queryByText("下载并安装 v0.14.0")).toBeNull();
    expect(screen.getByText("打开发布页")).toBeTruthy();

    info = release({ hasUpdate: false, url: "" });
    await act(async () => fireEvent.click(screen.getByText("检查应用更新")));
    expect(actions.notify).toHaveBeenCalledWith("ok", "已是最新版本 0.13.6");
    expect(screen.getByText("已是最新 0.13.6")).toBeTruthy();
    expect(screen.queryByText("打开发布页")).toBeNull();
  });

  it("installs what the check offered and quits after the toast", async () => {
    vi.useFakeTimers();
    const { actions } = renderPage(snapshot, () => <UpdateControls />);
    await act(async () => fireEvent.click(screen.getByText("检查应用更新")));
    await act(async () => fireEvent.click(screen.getByText("下载并安装 v0.14.0")));
    expect(native.named("install_app_update").map((c) => c.args)).toEqual([{ url: info.assetUrl, sha256: info.sha256 }]);
    expect(actions.notify).toHaveBeenCalledWith("ok", "安装器已就绪，应用即将退出");
    expect(screen.getByText("正在下载并安装…")).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(QUIT_DELAY_MS - 1));
    expect(native.named("quit_app")).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(1));
    expect(native.named("quit_app")).toHaveLength(1);
  });

  it("a failed install says why and frees the buttons", async () => {
    native.answers.install_app_update = () => {
      throw "安装包校验失败（SHA-256 不匹配），已删除";
    };
    const { actions } = renderPage(snapshot, () => <UpdateControls />);
    await act(async () => fireEvent.click(screen.getByText("检查应用更新")));
    await act(async () => fireEvent.click(screen.getByText("下载并安装 v0.14.0")));
    expect(actions.notify).toHaveBeenCalledWith("error", "安装包校验失败（SHA-256 不匹配），已删除");
    const button = screen.getByText("下载并安装 v0.14.0") as HTMLButtonElement;
    expect(button.disabled).toBe(false);
    expect(native.named("quit_app")).toHaveLength(0);
  });
});
