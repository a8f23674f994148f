// Coalesced snapshot reloads. At most one load runs at a time; requests during a load
// collapse into one follow-up 80 ms after it ends. Event triggers share one timer (the
// last trigger's delay wins), and a timer that fires while the window is hidden waits
// until the window is visible again.

export const FOLLOW_UP_MS = 80;
export const DELAY = { ledgerChanged: 250, chatActivity: 90, pageRefresh: 80 } as const;

export class SnapshotRefresher {
  private inFlight = false;
  private wanted = false;
  private pendingWhileHidden = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private followUp: ReturnType<typeof setTimeout> | null = null;
  private disposed = false;

  constructor(
    private readonly load: () => Promise<void>,
    private readonly hidden: () => boolean = () => document.visibilityState === "hidden",
  ) {}

  /** Loads now, or marks one more load when a load is in flight. */
  refresh = async (): Promise<void> => {
    if (this.disposed) return;
    if (this.inFlight) {
      this.wanted = true;
      return;
    }
    this.inFlight = true;
    try {
      await this.load();
    } catch {
      /* the load reports its own failure */
    } finally {
      this.inFlight = false;
      if (this.wanted && !this.disposed) {
        this.wanted = false;
        this.followUp = setTimeout(() => {
          this.followUp = null;
          void this.refresh();
        }, FOLLOW_UP_MS);
      }
    }
  };

  /** (Re)starts the shared timer with this trigger's delay. */
  trigger(delayMs: number) {
    if (this.disposed) return;
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.hidden()) {
        this.pendingWhileHidden = true;
        return;
      }
      this.pendingWhileHidden = false;
      void this.refresh();
    }, delayMs);
  }

  /** Call when the document's visibility changes. */
  visibilityChanged() {
    if (!this.hidden() && this.pendingWhileHidden) {
      this.pendingWhileHidden = false;
      void this.refresh();
    }
  }

  dispose() {
    this.disposed = true;
    if (this.timer) clearTimeout(this.timer);
    if (this.followUp) clearTimeout(this.followUp);
  }
}
