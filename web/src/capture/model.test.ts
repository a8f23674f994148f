import { describe, expect, it } from "vitest";
import { captureText } from "./model";

describe("captureText", () => {
  it("lists attachment paths after the instruction and leaves a plain text alone", () => {
    const a = { name: "a.png", path: "/d/a.png", mime: "image/png", size: 1, kind: "image" };
    const b = { ...a, name: "b.pdf", path: "/d/b.pdf" };
    expect(captureText("do it", [a, b])).toBe("do it\n\n附件：\n- /d/a.png\n- /d/b.pdf");
    expect(captureText("do it", [])).toBe("do it");
  });
});
