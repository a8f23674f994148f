import { describe, expect, it } from "vitest";
import { formatBytes, formatMinutes, formatRelativeTime, formatTokens, projectAbbreviation, rfc3339Text } from "./format";
import { agentFallbackColor, agentMonogram, fallbackColors, isLightColor } from "./avatar";
import { entryKindStyle, proposalStatusStyle } from "./kinds";

describe("formatters", () => {
  it.each([
    [9999, "10.0k"],
    [10000, "10k"],
    [999, "999"],
    [1234567, "1.23M"],
    [0, "—"],
    [-5, "—"],
    [undefined, "—"],
  ])("formatTokens(%s) = %s", (n, text) => expect(formatTokens(n)).toBe(text));

  it.each([
    [90, "1.5 小时"],
    [1440, "1.0 天"],
    [45, "45 分钟"],
    [0, "—"],
    [null, "—"],
  ])("formatMinutes(%s) = %s", (n, text) => expect(formatMinutes(n)).toBe(text));

  it("formatRelativeTime by age", () => {
    const now = Date.parse("2026-03-31T12:00:00+08:00");
    const ago = (ms: number) => new Date(now - ms).toISOString();
    const min = 60_000;
    expect(formatRelativeTime(ago(30_000), now)).toBe("刚刚");
    expect(formatRelativeTime(ago(-5 * min), now)).toBe("刚刚");
    expect(formatRelativeTime(ago(59 * min), now)).toBe("59 分钟前");
    expect(formatRelativeTime(ago(5 * 60 * min), now)).toBe("5 小时前");
    expect(formatRelativeTime(ago((29 * 24 + 23) * 60 * min), now)).toBe("29 天前");
    expect(formatRelativeTime(ago(30 * 24 * 60 * min), now)).toBe(new Date(now - 30 * 86400_000).toLocaleDateString("zh-CN"));
    expect(formatRelativeTime("", now)).toBe("—");
    expect(formatRelativeTime("not a time", now)).toBe("not a time");
  });

  it.each([
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [5 * 1024 * 1024, "5.0 MB"],
    [3 * 1024 ** 3, "3.00 GB"],
  ])("formatBytes(%s) = %s", (n, text) => expect(formatBytes(n)).toBe(text));

  it.each([
    ["web-app", "WA"],
    ["后台", "后台"],
    ["demo", "de"],
    ["my project_x", "MP"],
  ])("projectAbbreviation(%s) = %s", (name, text) => expect(projectAbbreviation({ name })).toBe(text));

  it("prefers the alias for the abbreviation", () => {
    expect(projectAbbreviation({ name: "x", alias: "hello world" })).toBe("HW");
  });
});

describe("git's commit times", () => {
  it.each([
    ["2026-12-27 10:00:00 +0800", "2026-12-27T10:00:00+08:00"],
    ["2026-12-27 10:00:00 -0530", "2026-12-27T10:00:00-05:30"],
    ["2026-12-27T10:00:00+08:00", "2026-12-27T10:00:00+08:00"],
    ["昨天", "昨天"],
  ])("%s is read as %s", (given, read) => {
    expect(rfc3339Text(given)).toBe(read);
  });
});

describe("agent badges", () => {
  it.each([
    ["Claude Code", "CC"],
    ["Codex", "CO"],
    ["通义灵码", "通义"],
    ["GitHub Copilot (CLI)", "GC"],
    ["（）", "AI"],
    ["a·b", "AB"],
  ])("monogram of %s is %s", (name, mark) => expect(agentMonogram(name)).toBe(mark));

  it("fallback colour is a stable pick from the eight", () => {
    expect(agentFallbackColor("x")).toBe(fallbackColors[120 % 8]);
    expect(agentFallbackColor("found-foo")).toBe(agentFallbackColor("found-foo"));
  });

  it.each([
    ["#E8ECF3", true],
    ["E8ECF3", true],
    ["#D97757", false],
    ["#fff", false],
  ])("isLightColor(%s) = %s", (c, light) => expect(isLightColor(c)).toBe(light));

  it("kind tables fall back to the raw value", () => {
    expect(entryKindStyle("quick_note")).toEqual({ label: "速记", tone: "info" });
    expect(entryKindStyle("")).toEqual({ label: "记录", tone: "muted" });
    expect(entryKindStyle("weird")).toEqual({ label: "weird", tone: "muted" });
    expect(proposalStatusStyle("split").label).toBe("待拆分");
  });
});
