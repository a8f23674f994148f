import { Activity } from "lucide-react";
import { parentDirectory } from "../../lib/paths";
import { Panel } from "./UsageParts";

/** How each figure is counted; text, besides the unmetered count and the ledger folder. */
export function UsageNotes({ unobserved, ledgerPath, onOpenPath }: { unobserved: number; ledgerPath: string; onOpenPath: (path: string) => void }) {
  return (
    <Panel title="口径" className="usage-notes">
      <p>
        <b>怎么才会有数据</b>
        网关 Token 需要 Agent 的 Base URL 指向本机网关；不经过网关时，会用 Agent 本地会话日志里的 Token 作为回退（同一项目 + Agent 只要网关有数据，就不再叠加 原生值，避免重复计数），并标注「原生」。平均待办周期需要至少一条回写 done 的待办； 未计量只统计网关请求里上游没返回 usage 的调用。
      </p>
      <p>
        <b>项目处理时间</b>
        优先使用本地 Agent 会话日志的「创建 → 最后写入」时长；并行会话的重叠区间会先去重， 读不到会话时用账本记录的相邻间隔（≤30 分钟）估算，因此会标注「账本节奏估算」。 它是近似活跃时长，不是待办周期，也不是项目存在时长。
      </p>
      <p>
        <b>任务成本</b>
        任务时长 = 待办创建 → 回写 done。如果请求经过网关且带有 todo 归属头，任务 Token 是实测值；否则用项目 Token ÷ 已完成待办数估算，标有「≈」的为估算值。
      </p>
      <p>
        <b>未计量调用</b>
        当前 {unobserved} 次。只有请求经过网关、但上游没有返回 usage 时才会计数。
      </p>
      <p>
        <b>Token</b>
        来自本地网关的请求级 usage，按项目归属；上游没返回 usage 的请求记为「未计量」， 不计入权威总量。
      </p>
      <p>
        <b>本地会话</b>
        读取 Claude Code、Codex、Copilot、WorkBuddy 等 Agent 本地会话日志里的 Token， 在网关没有同一项目 + Agent 数据时补入总量，并标为「原生」；有网关数据时以网关为准。
      </p>
      <p>
        <b>耗时</b>
        待办从创建到回写 done 的周期，直接从账本推导；进行中的任务不计入平均值。
      </p>
      <p>
        <b>数据位置</b>
        <button className="btn sm" onClick={() => onOpenPath(parentDirectory(ledgerPath))}>
          <Activity size={13} /> 打开账本目录
        </button>{" "}
        调用明细在 llm-calls.jsonl。
      </p>
    </Panel>
  );
}
