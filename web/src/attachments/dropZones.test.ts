import { describe, expect, it, vi } from "vitest";
import { appendAttachmentLinks, DropZoneRegistry } from "./dropZones";
import { partly } from "../test/partly";

describe("attachments", () => {
  it("appends a Markdown block of links", () => {
    expect(appendAttachmentLinks("", [{ name: "a.png", path: "/x/a.png", kind: "image" }])).toBe("附件：\n![a.png](/x/a.png)");
    expect(appendAttachmentLinks("看这个  \n", [{ name: "b.pdf", path: "/x/b.pdf", kind: "file" }])).toBe("看这个\n\n附件：\n[b.pdf](/x/b.pdf)");
    expect(appendAttachmentLinks("same", [])).toBe("same");
  });

  it("keeps a newer registration when the older one is removed", () => {
    const first = vi.fn();
    const second = vi.fn();
    const offFirst = DropZoneRegistry.register("quick-capture", first);
    const offSecond = DropZoneRegistry.register("quick-capture", second, true);
    offFirst();
    expect(DropZoneRegistry.get("quick-capture")?.sink).toBe(second);
    expect(DropZoneRegistry.get("quick-capture")?.rawPaths).toBe(true);
    offSecond();
    expect(DropZoneRegistry.get("quick-capture")).toBeNull();
  });

  it("finds the zone under a point", () => {
    const sink = vi.fn();
    const off = DropZoneRegistry.register("skill-editor", sink);
    const zone = document.createElement("div");
    zone.setAttribute("data-attach-zone", "skill-editor");
    const inner = document.createElement("span");
    zone.appendChild(inner);
    document.body.appendChild(zone);
    const doc = partly<Document>({ elementFromPoint: () => inner });
    expect(DropZoneRegistry.findAt(1, 1, doc)?.name).toBe("skill-editor");
    expect(DropZoneRegistry.findAt(1, 1, partly<Document>({ elementFromPoint: () => document.body }))).toBeNull();
    expect(DropZoneRegistry.zoneAttribute()).toEqual({});
    off();
  });
});
