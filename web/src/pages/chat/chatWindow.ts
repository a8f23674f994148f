// Which messages of a long conversation are in the page. Only the rows near the view are
// drawn; every other row is stood in for by its height — the one it had when it was last
// drawn, or a guess from its text until it has been drawn once.

export interface RowRange {
  /** First drawn row. */
  start: number;
  /** One past the last drawn row. */
  end: number;
}

/** Rows are drawn up to this far beyond each edge of the view, so a wheel step or two
 * never uncovers a row that is not drawn yet... */
export const OVERSCAN_PX = 1200;
/** ...and dropped only once they are this far out, so scrolling to and fro draws and
 * drops nothing. */
export const KEEP_PX = 2600;
/** Rows added to one edge per task: each one is Markdown to lay out, and the work of
 * filling the overscan is spread over tasks well under a frame each. */
export const STEP_ROWS = 3;

/** The space between two rows; the row below carries it, so a measured height holds it. */
export const ROW_GAP_PX = 12;

const CHARS_PER_LINE = 90;
const LINE_PX = 20;
const BUBBLE_PX = 48;

/** A first guess at a row's height before it is drawn: the bubble plus its text's lines
 * at an average width. Only the scroll bar's size rests on it; the place does not. */
export function estimateRowHeight(text: string, index: number): number {
  let lines = 0;
  for (const line of text.split("\n")) lines += Math.max(1, Math.ceil(line.length / CHARS_PER_LINE));
  return BUBBLE_PX + lines * LINE_PX + (index > 0 ? ROW_GAP_PX : 0);
}

/** Measured row heights, each kept with the text it was measured for: a history that is
 * read again keeps the heights of the rows that did not change. */
export class RowHeights {
  private measured = new Map<number, { text: string; height: number }>();
  private guessed = new Map<number, { text: string; height: number }>();
  // Every render and every scroll asks for the tops of all rows; they change only when a
  // row is measured anew or the list itself changes.
  private summed: { texts: readonly string[]; offsets: number[] } | null = null;

  height(index: number, text: string): number {
    const m = this.measured.get(index);
    if (m && m.text === text) return m.height;
    // The list's offsets are summed on every scroll; a guess is worked out once per text.
    const g = this.guessed.get(index);
    if (g && g.text === text) return g.height;
    const height = estimateRowHeight(text, index);
    this.guessed.set(index, { text, height });
    return height;
  }

  /** Records a drawn row's height; true when it differs from what was assumed. */
  set(index: number, text: string, height: number): boolean {
    if (!(height > 0)) return false;
    const m = this.measured.get(index);
    if (m && m.text === text && Math.abs(m.height - height) < 0.5) return false;
    this.measured.set(index, { text, height });
    this.summed = null;
    return true;
  }

  /** The list lost its first `count` rows: every row moves up by that many. */
  shift(count: number) {
    if (count <= 0) return;
    this.summed = null;
    for (const cache of [this.measured, this.guessed]) {
      const moved = [...cache].filter(([i]) => i >= count).map(([i, v]) => [i - count, v] as const);
      cache.clear();
      for (const [i, v] of moved) cache.set(i, v);
    }
  }

  /** The top of every row and, last, the height of the whole list (not to be changed:
   * the same array is handed out until a height or the list changes). */
  offsets(texts: readonly string[]): readonly number[] {
    if (this.summed?.texts === texts) return this.summed.offsets;
    const out = new Array<number>(texts.length + 1);
    out[0] = 0;
    for (let i = 0; i < texts.length; i++) out[i + 1] = out[i] + this.height(i, texts[i]);
    this.summed = { texts, offsets: out };
    return out;
  }
}

/** The first row whose bottom is below `y` (the row at `y`), clamped to the list. */
export function rowAt(offsets: readonly number[], y: number): number {
  const count = offsets.length - 1;
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] > y) hi = mid;
    else lo = mid + 1;
  }
  return Math.min(lo, Math.max(0, count - 1));
}

/** The rows to draw for a view from `top` (list coordinates) of `height` pixels; with
 * `atEnd`, the view is the list's last `height` pixels whatever `top` says. */
export function rowsToDraw(offsets: readonly number[], top: number, height: number, atEnd: boolean, overscan = OVERSCAN_PX): RowRange {
  const count = offsets.length - 1;
  if (count <= 0) return { start: 0, end: 0 };
  const total = offsets[count];
  const from = atEnd ? Math.max(0, total - height) : Math.max(0, top);
  const start = rowAt(offsets, from - overscan);
  const end = atEnd ? count : rowAt(offsets, from + height + overscan - 0.5) + 1;
  return { start, end: Math.max(end, start + 1) };
}

/** What to draw next, from the drawn rows `current` and the view. `urgent` when rows of
 * the view itself are missing: those are drawn before the next paint, and nothing more
 * in that pass. Otherwise the drawn rows grow toward the overscan by a few rows per step
 * and are trimmed beyond the kept distance. */
export function nextRange(offsets: readonly number[], current: RowRange, top: number, height: number, atEnd: boolean): { range: RowRange; urgent: boolean } {
  const count = offsets.length - 1;
  if (count <= 0) return { range: { start: 0, end: 0 }, urgent: false };
  const total = offsets[count];
  const from = atEnd ? Math.max(0, total - height) : Math.min(Math.max(0, top), Math.max(0, total - height));
  const to = from + height;
  const view = rowsToDraw(offsets, from, height, atEnd, 0);
  const start = Math.min(current.start, count);
  const end = Math.min(current.end, count);
  if (start >= end || view.start < start || view.end > end) return { range: view, urgent: true };
  let nextStart = start;
  let nextEnd = end;
  const above = from - offsets[start];
  if (above < OVERSCAN_PX && start > 0) nextStart = Math.max(rowAt(offsets, from - OVERSCAN_PX), start - STEP_ROWS);
  else if (above > KEEP_PX) nextStart = Math.min(view.start, rowAt(offsets, from - OVERSCAN_PX));
  const below = offsets[end] - to;
  if (below < OVERSCAN_PX && end < count) nextEnd = Math.min(rowAt(offsets, to + OVERSCAN_PX) + 1, end + STEP_ROWS);
  else if (below > KEEP_PX) nextEnd = Math.max(view.end, rowAt(offsets, to + OVERSCAN_PX) + 1);
  return { range: { start: nextStart, end: nextEnd }, urgent: false };
}

/** The rows to draw next while a history opens at its end: a few more above the ones
 * drawn, until they fill a view of `height` pixels or the list has no more; null once
 * they do. Each step is a task's worth of Markdown, so opening a long history never
 * blocks the page for long. */
export function openingRange(offsets: readonly number[], current: RowRange, height: number, rows = STEP_ROWS): RowRange | null {
  const count = offsets.length - 1;
  if (count <= 0) return null;
  const atEnd = current.start < current.end && current.end === count;
  if (atEnd && (current.start === 0 || offsets[count] - offsets[current.start] >= height)) return null;
  return { start: Math.max(0, (atEnd ? current.start : count) - rows), end: count };
}

/** Rows compared when a history read again is matched with the one shown. */
const MATCHED_ROWS = 4;

/** How many rows a history read again lost at its front: a log read as its newest N
 * messages drops its oldest ones as the conversation grows. 0 when the lists start alike
 * or cannot be matched. */
export function droppedFromFront(shown: readonly string[], next: readonly string[]): number {
  if (!shown.length || !next.length || shown === next) return 0;
  // A match must span as many rows as the lists allow: one short text alike at the very
  // end of the old list says nothing.
  const span = Math.min(MATCHED_ROWS, next.length);
  for (let k = 0; k + span <= shown.length; k++) {
    let same = true;
    for (let j = 0; same && j < span; j++) same = shown[k + j] === next[j];
    if (same) return k;
  }
  return 0;
}
