import { SlidersHorizontal } from "lucide-react";
import { HelpTip } from "../../components/HelpTip";
import type { SettingsContext, SettingsSection } from "./frame";
import { numberInput } from "./model";

const thresholds: [string, string][] = [
  ["autoAllowMaxLines", "自动放行行数"],
  ["autoAllowMaxFiles", "自动放行文件数"],
  ["splitAboveLines", "强制拆分行数"],
  ["splitAboveFiles", "强制拆分文件数"],
  ["maxCommitsPerHour", "每小时提交上限"],
  ["backupKeep", "每文件保留备份数"],
];

export function SwitchRow({
  title,
  text,
  help,
  box,
  checked,
  disabled,
  onChange,
}: {
  title: string;
  text: string;
  help?: string;
  box: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (value: boolean) => void;
}) {
  return (
    <div className="switch-row settings-switch">
      <div className="settings-switch-text">
        <div className="settings-switch-title">
          {title} {help && <HelpTip text={help} />}
        </div>
        <div className="muted">{text}</div>
      </div>
      <label className="settings-check">
        <input type="checkbox" aria-label={title} checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
        {box}
      </label>
    </div>
  );
}

export function SaveParamsButton({ ctx }: { ctx: SettingsContext }) {
  return (
    <button className="btn sm primary" disabled={ctx.saving} onClick={() => void ctx.saveParams()}>
      {ctx.saving ? "保存中…" : "保存参数"}
    </button>
  );
}

function Body({ ctx }: { ctx: SettingsContext }) {
  const { draft, setDraftKey } = ctx;
  return (
    <div className="settings-stack">
      <div className="panel">
        <div className="panel-head">
          <div className="panel-title">
            <SlidersHorizontal size={15} /> 阈值与行为
          </div>
          <SaveParamsButton ctx={ctx} />
        </div>
        <div className="panel-body">
          <div className="settings-grid">
            {thresholds.map(([key, label]) => (
              <label key={key} className="field">
                <span className="field-label">{label}</span>
                <input
                  className="input"
                  type="number"
                  name={key}
                  value={String(draft[key] ?? 0)}
                  onChange={(e) => setDraftKey(key, numberInput(e.target.value))}
                />
              </label>
            ))}
          </div>
          <p className="muted settings-text">
            例子：一次改 20 行 / 2 个文件 → 自动放行；改 40 行 / 3 个文件 → 人工确认； 改 200 行 / 12 个文件 → 判定超限，需先拆分。阈值按「行数或文件数任一超过」计算。
          </p>
          <SwitchRow
            title="工作区变更兜底记录"
            text="Agent 不写账本时，文件安静 15 秒后自动补一条记录。"
            help="忽略契约文件、.git、node_modules；用于兜底，不替代 Agent 自己写的任务汇总。"
            box="启用"
            checked={!!draft.watchWorkspace}
            onChange={(v) => setDraftKey("watchWorkspace", v)}
          />
          <SwitchRow
            title="推送拦截策略"
            text="实际拦截由各项目已安装的 pre-push 钩子执行。"
            box="仅允许工作台推送"
            checked={!!draft.blockPush}
            onChange={(v) => setDraftKey("blockPush", v)}
          />
          <SwitchRow
            title="无人值守自动提交"
            text="只自动执行判定为「自动放行」的建议，其余留在审批。"
            help="后台每 30 秒检查一次；提交前仍会跑密钥扫描，超过拆分阈值的一律人工处理。"
            box="启用"
            checked={!!draft.autoCommit}
            onChange={(v) => setDraftKey("autoCommit", v)}
          />
        </div>
      </div>
    </div>
  );
}

export const approvalSection: SettingsSection = {
  id: "approval",
  title: "审批与自动化",
  summary: "自动放行阈值、无人值守提交与推送拦截",
  icon: SlidersHorizontal,
  badge: (ctx) => (ctx.snapshot.config?.autoCommit ? { text: "自动提交 开", tone: "ok" } : { text: "自动提交 关", tone: "muted" }),
  Body,
};
