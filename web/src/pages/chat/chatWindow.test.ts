import { describe, expect, it } from "vitest";
import { droppedFromFront, estimateRowHeight, nextRange, openingRange, RowHeights, rowAt, rowsToDraw } from "./chatWindow";

// Rows of 100 px each: row i spans [100 i, 100 i + 100).
const even = (count: number) => Array.from({ length: count + 1 }, (_, i) => i * 100);

describe("which rows of a long history are drawn", () => {
  it.each([
    // name, rows, top, view, at end, overscan, expected range
    ["the view at the top draws the first rows and the overscan below", 2000, 0, 500, false, 300, { start: 0, end: 8 }],
    ["a view in the middle adds the overscan on both sides", 2000, 50_000, 500, false, 300, { start: 497, end: 508 }],
    ["following the end draws the last rows whatever the top says", 2000, 0, 500, true, 300, { start: 1992, end: 2000 }],
    ["a view past the end still draws the last row", 10, 5000, 500, false, 0, { start: 9, end: 10 }],
    ["a list shorter than the view is drawn whole", 3, 0, 500, true, 300, { start: 0, end: 3 }],
    ["nothing to draw", 0, 0, 500, true, 300, { start: 0, end: 0 }],
  ])("%s", (_name, count, top, view, atEnd, overscan, expected) => {
    expect(rowsToDraw(even(count), top, view, atEnd, overscan)).toEqual(expected);
  });

  it("find the row at a place, clamped to the list", () => {
    const offsets = even(5);
    expect([-50, 0, 99, 100, 499, 500, 9999].map((y) => rowAt(offsets, y))).toEqual([0, 0, 0, 1, 4, 4, 4]);
  });
});

describe("the next rows to draw as the reader moves", () => {
  // Rows of 100 px, a view of 500 px: the overscan is 12 rows, the kept distance 26, a step 3.
  it.each([
    ["opening at the end draws the view's rows at once, nothing more", 2000, { start: 0, end: 0 }, 0, true, { start: 1995, end: 2000 }, true],
    ["then the overscan above grows a step at a time", 2000, { start: 1995, end: 2000 }, 0, true, { start: 1992, end: 2000 }, false],
    ["inside the kept band nothing changes, to and fro", 2000, { start: 480, end: 530 }, 50_000, false, { start: 480, end: 530 }, false],
    ["a jump far away draws the new view at once", 2000, { start: 480, end: 530 }, 60_000, false, { start: 600, end: 605 }, true],
    ["rows beyond the kept distance are dropped to the overscan", 2000, { start: 450, end: 530 }, 50_000, false, { start: 488, end: 530 }, false],
    ["a list shorter than the view is drawn whole", 3, { start: 0, end: 0 }, 0, true, { start: 0, end: 3 }, true],
    ["a whole short list stays as it is", 3, { start: 0, end: 3 }, 0, true, { start: 0, end: 3 }, false],
    ["a view past a list that shrank counts as its end", 10, { start: 0, end: 10 }, 5000, false, { start: 0, end: 10 }, false],
  ])("%s", (_name, count, current, top, atEnd, range, urgent) => {
    expect(nextRange(even(count), current, top, 500, atEnd)).toEqual({ range, urgent });
  });
});

describe("the rows drawn while a history opens", () => {
  // Rows of 100 px, a view of 500 px, three rows a step.
  it.each([
    ["nothing drawn yet starts with the last rows", 400, { start: 0, end: 0 }, { start: 397, end: 400 }],
    ["rows at the end short of the view grow upward", 400, { start: 397, end: 400 }, { start: 394, end: 400 }],
    ["rows filling the view are enough", 400, { start: 395, end: 400 }, null],
    ["a history shorter than the view stops at its first row", 4, { start: 1, end: 4 }, { start: 0, end: 4 }],
    ["and is whole once that is drawn", 4, { start: 0, end: 4 }, null],
    ["rows drawn short of a grown end start again from it", 402, { start: 397, end: 400 }, { start: 399, end: 402 }],
    ["an empty history draws nothing", 0, { start: 0, end: 0 }, null],
  ])("%s", (_name, count, current, expected) => {
    expect(openingRange(even(count), current, 500, 3)).toEqual(expected);
  });

  it("counts the rows by their measured heights, not by how many there are", () => {
    const offsets = [0, 100, 200, 300, 1000];
    expect(openingRange(offsets, { start: 3, end: 4 }, 500, 3)).toBeNull();
    expect(openingRange(offsets, { start: 3, end: 4 }, 800, 3)).toEqual({ start: 0, end: 4 });
  });
});

describe("row heights", () => {
  it("keep a measured height while the row's text stays, and guess again when it changes", () => {
    const heights = new RowHeights();
    const guess = heights.height(3, "hello");
    expect(guess).toBe(estimateRowHeight("hello", 3));
    expect(heights.set(3, "hello", 240)).toBe(true);
    expect(heights.set(3, "hello", 240.2)).toBe(false);
    expect(heights.height(3, "hello")).toBe(240);
    expect(heights.height(3, "hello, edited")).toBe(estimateRowHeight("hello, edited", 3));
  });

  it("ignore a row that was not laid out", () => {
    const heights = new RowHeights();
    expect(heights.set(0, "x", 0)).toBe(false);
    expect(heights.height(0, "x")).toBe(estimateRowHeight("x", 0));
  });

  it("sum into row tops, measured rows and guesses alike", () => {
    const heights = new RowHeights();
    heights.set(1, "b", 300);
    const texts = ["a", "b", "c"];
    const offsets = heights.offsets(texts);
    expect(offsets[1]).toBe(estimateRowHeight("a", 0));
    expect(offsets[2] - offsets[1]).toBe(300);
    expect(offsets[3] - offsets[2]).toBe(estimateRowHeight("c", 2));
  });

  it("move with their rows when the list loses its first ones", () => {
    const heights = new RowHeights();
    ["a", "b", "c", "d"].forEach((t, i) => heights.set(i, t, 100 + i));
    heights.shift(2);
    expect(heights.height(0, "c")).toBe(102);
    expect(heights.height(1, "d")).toBe(103);
    expect(heights.height(2, "e")).toBe(estimateRowHeight("e", 2));
  });

  it("guess taller rows for longer and many-lined texts", () => {
    const short = estimateRowHeight("ok", 1);
    expect(estimateRowHeight("x".repeat(1000), 1)).toBeGreaterThan(short * 3);
    expect(estimateRowHeight("a\nb\nc\nd\ne\nf", 1)).toBeGreaterThan(short * 2);
    expect(estimateRowHeight("ok", 0)).toBeLessThan(short);
  });
});

describe("a history read again", () => {
  const log = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => `message ${from + i}`);
  it.each([
    ["the same list", log(1, 400), log(1, 400), 0],
    ["two turns more, the newest 400 kept", log(1, 400), log(5, 404), 4],
    ["one message more, nothing lost", log(1, 10), log(1, 11), 0],
    ["a list that shrank at its end", log(1, 10), log(1, 8), 0],
    ["nothing in common", log(1, 10), log(50, 60), 0],
    ["repeated texts: the smallest loss that fits", ["ok", "ok", "ok", "ok", "x", "y"], ["ok", "ok", "ok", "x", "y", "z"], 1],
    ["an empty list before", [], log(1, 3), 0],
    ["a short text alike only at the old end", ["a", "b", "c", "d", "e", "好的"], ["好的", "f", "g", "h"], 0],
    ["a new list shorter than the match", ["a", "b", "c"], ["b", "c"], 1],
  ])("%s", (_name, shown, next, lost) => {
    expect(droppedFromFront(shown, next)).toBe(lost);
  });
});
