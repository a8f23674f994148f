import { useLayoutEffect, useRef } from "react";

/**
 * A ref that holds the value of the last committed render, for handlers and timers
 * that outlive the render that created them. It is written after the commit, never
 * during render, so an abandoned render cannot leak a value.
 */
export function useLatest<T>(value: T) {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
