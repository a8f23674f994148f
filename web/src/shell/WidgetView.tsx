// The widget window's view. The desktop widget itself is built elsewhere; until then
// the window shows its collapsed strip so it follows the theme like the real one.
export function WidgetView() {
  return (
    <div className="island-shell">
      <div className="island-strip" title="Palimar · 桌面组件" />
    </div>
  );
}
