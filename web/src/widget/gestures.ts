// Pointer logic of the widget, kept apart from the DOM so it can be driven with plain
// numbers: the strip that unfolds on a short downward drag, and the grip whose drag
// asks the native side for a new window height, throttled.

export const UNFOLD_DRAG_PX = 10;
export const UNFOLD_WHEEL_DELTA = 2;
export const RESIZE_INTERVAL_MS = 40;

/**
 * One drag unfolds at most once: after the unfold the start is forgotten. The click
 * that ends such a drag is swallowed so the same gesture does not act twice.
 */
export class StripGesture {
  private start: number | null = null;
  private used = false;

  press(y: number) {
    this.start = y;
    // A new press is a new gesture; a used mark whose click never arrived must not
    // swallow this one's click.
    this.used = false;
  }

  /** True when this move unfolds the panel. */
  move(y: number): boolean {
    if (this.start === null || y - this.start <= UNFOLD_DRAG_PX) return false;
    this.start = null;
    this.used = true;
    return true;
  }

  release() {
    this.start = null;
  }

  /** Any new press anywhere in the widget starts afresh. */
  reset() {
    this.start = null;
    this.used = false;
  }

  /** True when the click should unfold. */
  click(): boolean {
    if (this.used) {
      this.used = false;
      return false;
    }
    return true;
  }
}

export function wheelUnfolds(deltaY: number): boolean {
  return deltaY > UNFOLD_WHEEL_DELTA;
}

/** Heights for a grip drag: at most one per interval; moves inside it are dropped. */
export class GripResize {
  private origin: { y: number; height: number } | null = null;
  private lastSent = -Infinity;

  constructor(private readonly intervalMs = RESIZE_INTERVAL_MS) {}

  get active(): boolean {
    return this.origin !== null;
  }

  begin(y: number, height: number) {
    this.origin = { y, height };
    this.lastSent = -Infinity;
  }

  /** The height to send for this move, or null when none is due. */
  move(y: number, now: number): number | null {
    if (!this.origin || now - this.lastSent < this.intervalMs) return null;
    this.lastSent = now;
    return Math.round(this.origin.height + (y - this.origin.y));
  }

  end() {
    this.origin = null;
  }
}
