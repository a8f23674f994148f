// A page with unsaved work registers a question here; the shell asks it before it
// shows another page. One guard at a time: only one page is shown.

type Guard = () => Promise<boolean>;
let current: Guard | null = null;

export function setLeaveGuard(guard: Guard | null): () => void {
  current = guard;
  return () => {
    if (current === guard) current = null;
  };
}

/** Whether the shell may leave the current page (true when nothing is unsaved). */
export async function mayLeave(): Promise<boolean> {
  return current ? current() : true;
}
