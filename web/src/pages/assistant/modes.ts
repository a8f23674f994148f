import { Bot, Shield, Sparkles, type LucideIcon } from "lucide-react";
import type { AssistantMode } from "../../assistant/conversations";

export const modes: { id: AssistantMode; label: string; description: string; icon: LucideIcon }[] = [
  { id: "read", label: "只读", description: "只能查询项目和账本", icon: Shield },
  { id: "manage", label: "管理", description: "可改待办、人设、任务人设、技能", icon: Bot },
  { id: "execute", label: "执行", description: "可运行命令、读写文件、联网下载、安装技能并启动 Agent", icon: Sparkles },
];

export function modeOf(id: string) {
  return modes.find((m) => m.id === id) ?? modes[1];
}
