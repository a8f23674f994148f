// What the model picker shows of the options an agent offers.

import type { ModelChoice, SessionModelOptions as ModelOptions } from "../../api/types";

export type { ModelChoice, SessionModelOptions as ModelOptions } from "../../api/types";

/** Above this many models the list gets a search box. */
export const MODEL_SEARCH_FROM = 8;

export function filterModels(models: ModelChoice[], search: string): ModelChoice[] {
  const q = search.trim().toLowerCase();
  if (!q) return models;
  return models.filter((m) => `${m.label} ${m.value} ${m.description}`.toLowerCase().includes(q));
}

const plain = (s: string) => s.toLowerCase().replace(/[^a-z0-9]/g, "");

/** The raw value is worth showing when the label does not already say it. */
export function showsRawValue(m: ModelChoice): boolean {
  return plain(m.value) !== plain(m.label);
}

/** The label of the toast after a switch. */
export function switchedLabel(options: ModelOptions, value: string): string {
  return options.models.find((m) => m.value === options.selected)?.label || options.current || value;
}
