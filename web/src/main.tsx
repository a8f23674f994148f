import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { errorText, listen } from "./api/bridge";
import { api } from "./api/native";
import { DialogProvider } from "./components/DialogProvider";
import { TipLayer } from "./components/HelpTip";
import { AppShell } from "./shell/AppShell";
import { requestFirstSnapshot } from "./shell/useShellSnapshot";
import { ErrorBoundary } from "./shell/ErrorBoundary";
import { applyAppearance, installScrollIndicator, loadAppearance, normalizeAppearance } from "./theme/appearance";
import { recheckInstalledFonts } from "./theme/installedFonts";
import "./styles/base.css";
import "./styles/layout.css";
import "./styles/components.css";
import "./styles/pages.css";
import "./styles/work.css";
import "./styles/workbench.css";
import "./styles/light.css";
import { DesktopWidget } from "./widget/DesktopWidget";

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
if (!widget) requestFirstSnapshot();
applyAppearance(loadAppearance());
installScrollIndicator();
if (widget) {
  document.body.classList.add("widget-body");
  listen("palimar-theme-changed", (payload) => applyAppearance(normalizeAppearance(payload))).catch(() => {});
}

// The window opened on the font answers of the last start; once it has drawn they are
// measured again, and a family installed or removed since changes the stacks.
setTimeout(() => {
  if (recheckInstalledFonts()) applyAppearance(loadAppearance());
}, 3000);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <DialogProvider>
      <ErrorBoundary>{widget ? <DesktopWidget /> : <AppShell />}</ErrorBoundary>
      <TipLayer />
    </DialogProvider>
  </StrictMode>,
);
