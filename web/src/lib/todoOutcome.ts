import type { Todo } from "../api/types";

/** Why the todo's last run failed, as the program recorded it; "" when it never did. */
export const lastErrorOf = (t: Todo): string => (typeof t.lastError === "string" ? t.lastError.trim() : "");
