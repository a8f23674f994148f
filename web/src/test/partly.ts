// Test doubles that hold only what the code under test reads: a snapshot with two of its
// lists, an event with its clipboard. The one cast is here, so each test states the part it
// fills and the compiler still checks that part against the real type.

export type Partly<T> = T extends (...args: never[]) => unknown ? T : T extends object ? { [K in keyof T]?: Partly<T[K]> } : T;

export function partly<T>(value: Partly<T>): T {
  return value as T;
}
