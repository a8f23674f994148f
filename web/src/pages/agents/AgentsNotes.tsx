/** How agents are detected and which layers guard them; only text. */
export function AgentsNotes({ claudeInstalled }: { claudeInstalled: boolean }) {
  return (
    <div className="agents-notes">
      <p>
        CLI / IDE / Desktop 只表示产品形态，不代表共享记忆。各产品只读自己的指令文件 （CLAUDE.md、AGENTS.md、CODEBUDDY.md 等）；Palimar
        通过同一份人设与账本契约分别注入来对齐，不会把一个产品的私有记忆自动同步给另一个。
      </p>
      <div className="section-head">
        三层权限架构 <span className="muted">第三层 OS ACL 为可选方向，未纳入 MVP</span>
      </div>
      <div className="notes-layers">
        <div className="notes-layer">
          <strong>第一层 · Claude Code PreToolUse</strong> <span className={`chip ${claudeInstalled ? "ok" : "muted"}`}>{claudeInstalled ? "可安装" : "未检测到 Claude Code"}</span>
          <p>
            向 <code>~/.claude/settings.json</code> 合并守卫：拦截 <code>git push</code>、<code>git reset --hard</code>、<code>git commit -a</code>，并限制 Write/Edit
            只能写入已登记项目与账本目录。只有 Claude Code 提供成熟的 PreToolUse 协议，因此这一层只覆盖 Claude；其余 Agent 由第二层兜底。
          </p>
        </div>
        <div className="notes-layer">
          <strong>第二层 · Git 双钩子（跨 Agent）</strong> <span className="chip ok">确定性</span>
          <p>
            在每个项目安装 <code>pre-commit</code>（diff budget + 密钥扫描）与 <code>pre-push</code>（只允许工作台受控推送）。无论提交来自 Claude、Cursor、CodeBuddy
            还是终端，都必须经过同一套检查，不依赖 Agent 运行时。
          </p>
        </div>
      </div>
    </div>
  );
}
