import { errorText } from "../api/bridge";
import { api } from "../api/native";
import type { LedgerEntry } from "../api/types";
import type { Notify, ToastAction } from "../components/ToastStack";

// The "撤销" action of a deletion's toast: puts the removed entry back, says `restored`
// and refreshes. None when the deletion answered no entry to put back.
export function undoDeleteAction(
  removed: LedgerEntry | null,
  restored: string,
  notify: Notify,
  refresh: () => Promise<void>,
): ToastAction | undefined {
  if (!removed) return undefined;
  return {
    label: "撤销",
    onClick: () => {
      api
        .restoreEntry(removed)
        .then(() => {
          notify("ok", restored);
          return refresh();
        })
        .catch((e) => notify("error", errorText(e)));
    },
  };
}
