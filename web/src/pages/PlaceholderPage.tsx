import { Construction } from "lucide-react";

export function PlaceholderPage({ title }: { title: string }) {
  return (
    <div className="empty">
      <div className="empty-icon">
        <Construction size={22} />
      </div>
      <h3>{title}</h3>
      <p>该页面尚未就绪。</p>
    </div>
  );
}
