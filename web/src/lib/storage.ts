// Local storage that never throws: reads fall back to the default on missing or
// damaged data, writes ignore quota and privacy errors.

export function readText(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function readJson<T>(key: string, fallback: T): T {
  const text = readText(key);
  if (text == null) return fallback;
  try {
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

export function writeText(key: string, value: string) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    /* storage full or disabled: the page keeps working without it */
  }
}

export function writeJson(key: string, value: unknown) {
  writeText(key, JSON.stringify(value));
}
