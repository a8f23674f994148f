import { lazy, StrictMode, Suspense } from "react";
import { createRoot } from "react-dom/client";
import { errorText, listen } from "./api/bridge";
import { api } from "./api/native";
import { DialogProvider } from "./components/DialogProvider";
import { TipLayer } from "./components/HelpTip";
import { ErrorBoundary } from "./shell/ErrorBoundary";
import { applyAppearance, installScrollIndicator, loadAppearance, normalizeAppearance } from "./theme/appearance";
import "./styles/base.css";
import "./styles/layout.css";
import "./styles/components.css";
import "./styles/pages.css";
import "./styles/work.css";
import "./styles/workbench.css";
import "./styles/light.css";

// Failures of the page go to the native log; a failing report is dropped so it
// cannot feed the rejection handler again.
window.addEventListener("error", (e) => {
  api.logFrontendError(e.message || errorText(e.error), e.error?.stack).catch(() => {});
});
window.addEventListener("unhandledrejection", (e) => {
  const r = e.reason;
  if (r instanceof Error) api.logFrontendError(r.message, r.stack).catch(() => {});
  else api.logFrontendError(errorText(r)).catch(() => {});
});

const widget = window.location.hash.includes("widget");
// Each window's page parses and runs only its own half of the program: both pages share
// one web process, whose main thread would otherwise read the whole bundle twice before
// the workbench paints.
const Root = lazy(() =>
  widget
    ? import("./widget/DesktopWidget").then((m) => ({ default: m.DesktopWidget }))
    : import("./shell/AppShell").then((m) => ({ default: m.AppShell })),
);
applyAppearance(loadAppearance());
installScrollIndicator();
if (widget) {
  document.body.classList.add("widget-body");
  listen("palimar-theme-changed", (payload) => applyAppearance(normalizeAppearance(payload))).catch(() => {});
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <DialogProvider>
      <ErrorBoundary>
        <Suspense fallback={null}>
          <Root />
        </Suspense>
      </ErrorBoundary>
      <TipLayer />
    </DialogProvider>
  </StrictMode>,
);
