import { QrCode, Smartphone } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../api/bridge";
import { api } from "../../api/native";
import type { CompanionStatus, Config, Device, PairingInfo, RelayStatus, RemoteRelayStatus } from "../../api/types";
import { useDialog } from "../../components/DialogProvider";
import { copyText } from "../../lib/copy";
import { useAction } from "../../lib/useAsync";
import { describeLastPeer, deviceStatus, maskedPairingUrl, pairingRouteKind, pairingState, qrImageSource, timeText, type PairRoute } from "../../lib/phonePairing";
import { useShell } from "../../shell/context";
import type { SettingsContext, SettingsSection } from "./frame";
import type { Badge } from "./model";
import "../../styles/phone.css";

type Draft = Config;

const portOr = (v: string, fallback: number) => {
  const n = Number(v);
  return Number.isInteger(n) && n > 0 && n <= 65535 ? n : fallback;
};

export function companionBadge(status: CompanionStatus | null): Badge {
  if (!status) return { text: "伴侣读取中", tone: "muted" };
  return status.running ? { text: `伴侣运行中 · :${status.port}`, tone: "ok" } : { text: "伴侣已关闭", tone: "muted" };
}

// The settings section of the phone companion. The pairing on display holds the device
// secret: it stays in this component's state, never in storage, and goes when it unmounts.
export function PhoneSection({ ctx }: { ctx: SettingsContext }) {
  const { notify, refresh } = useShell();
  const dialog = useDialog();
  const draft = ctx.draft;
  const setDraft = ctx.acceptSaved;
  // The statuses are the page's: loaded once per visit (the frame's timed loads), so the
  // section's badge has them before the section is opened.
  const status = (ctx.status.companion as CompanionStatus | undefined) ?? null;
  const setStatus = (s: CompanionStatus) => ctx.setStatus("companion", s);
  const devices = Array.isArray(ctx.status.companionDevices) ? (ctx.status.companionDevices as Device[]) : [];
  const relay = (ctx.status.relay as RelayStatus | undefined) ?? null;
  const setRelay = (r: RelayStatus) => ctx.setStatus("relay", r);
  const remote = (ctx.status.remoteRelay as RemoteRelayStatus | undefined) ?? null;
  const setRemote = (r: RemoteRelayStatus) => ctx.setStatus("remoteRelay", r);
  const officialAvailable = ctx.status.officialRelay === true;
  const { setStatus: setShared } = ctx;
  const [route, setRoute] = useState<PairRoute>("lan");
  const [pairing, setPairing] = useState<PairingInfo | null>(null);
  const [advanced, setAdvanced] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const live = useRef(true);

  const loadDevices = useCallback(async () => {
    try {
      const list = await api.companionDevices();
      if (live.current) {
        setShared("companionDevices", Array.isArray(list) ? list : []);
        setNow(Date.now());
      }
    } catch {
      /* polled: a failure waits for the next round */
    }
  }, [setShared]);

  // While the section is open the device list is polled, so a phone that scans the code
  // shows as paired within a few seconds.
  useEffect(() => {
    live.current = true;
    const timer = setInterval(() => void loadDevices(), 3000);
    const onFocus = () => void loadDevices();
    window.addEventListener("focus", onFocus);
    return () => {
      live.current = false;
      clearInterval(timer);
      window.removeEventListener("focus", onFocus);
    };
  }, [loadDevices]);

  const { busy, run: generate } = useAction(async (deviceId?: string, r?: PairRoute) => {
    const use = r ?? route;
    if (r) setRoute(r);
    const info = (deviceId ? await api.companionRotateDevice(deviceId, use) : await api.companionPairDevice(null, null, use));
    await loadDevices();
    if (!live.current) return;
    setPairing(info);
    notify(
      "ok",
      deviceId
        ? "已轮换设备密钥，旧密钥立即失效；请用新二维码重新配对"
        : use === "lan"
          ? "局域网配对二维码已生成，30 分钟内有效（只含局域网地址）"
          : "公网配对二维码已生成，30 分钟内有效（不含局域网地址，强制走公共中继）",
    );
  }, notify);

  const chooseRoute = (r: PairRoute) => {
    if (r === route) return;
    if (pairing) void generate(undefined, r);
    else setRoute(r);
  };

  const { run: remove } = useAction(async (d: Device) => {
    const ok = await dialog.confirm({
      title: "移除这台设备",
      message: `移除「${d.name || "手机"}」后，它立即失去所有访问权限，记录也会从列表删除；必须重新扫码才能继续使用。继续？`,
      confirmText: "移除",
      danger: true,
    });
    if (!ok) return;
    await api.companionRevokeDevice(d.id);
    await loadDevices();
    if (pairing?.deviceId === d.id) setPairing(null);
    notify("ok", "设备已移除");
  }, notify);

  const { busy: companionBusy, run: restartCompanion } = useAction(async (next: Draft, lanToggle: boolean) => {
    const saved = await api.updateConfig(next);
    setDraft(saved);
    const s = await api.companionRestart();
    setStatus(s);
    await loadDevices();
    if (lanToggle) notify(s.running ? "ok" : "info", saved.companionLan ? "已开启局域网；重新生成二维码后手机可直连" : "已关闭局域网（仅本机可访问）");
    else if (s.running) notify("ok", `手机伴侣已启动：${s.urls?.[0] ?? `http://127.0.0.1:${s.port}`}`);
    else notify("info", "手机伴侣已关闭");
  }, notify);
  const saveAndRestart = async (next: Draft, lanToggle: boolean) => {
    if (companionBusy) return;
    await restartCompanion(next, lanToggle);
  };

  const { busy: officialBusy, run: relayAction } = useAction(async (call: () => Promise<RelayStatus>, ok?: string) => {
    const r = await call();
    setRelay(r);
    if (ok) notify("ok", ok);
    else if (r.running) notify("ok", `公网中转已连接：${r.publicUrl || `${r.host}:${r.remotePort}`}`);
    else notify("info", r.detail || "公网中转已关闭");
  }, notify);

  const { busy: remoteBusy, run: remoteRestart } = useAction(async (save: boolean) => {
    if (save) setDraft(await api.updateConfig(ctx.changes()));
    const r = await api.remoteRelayRestart();
    setRemote(r);
    notify("ok", save ? (r.url ? "中继已按新地址重连，请用手机重新扫码" : "已保存；当前构建没有内置中继地址") : r.url ? "已重新发起连接，稍候片刻" : "当前构建没有内置中继地址");
    await refresh();
  }, notify);
  // Both relays share one set of buttons, so either run keeps them all disabled.
  const relayBusy = officialBusy || remoteBusy;

  const copy = async (text: string, ok: string) => {
    if (await copyText(text)) notify("ok", ok);
    else notify("error", "复制失败");
  };

  const running = !!status?.running;
  const lanOn = running && !!status?.lan;
  const lanUrl = (status?.urls ?? []).find((u) => !u.includes("127.0.0.1") && !u.includes("localhost"));
  const state = pairingState(pairing, devices, now);
  const pairedDevice = pairing ? devices.find((d) => d.id === pairing.deviceId) : undefined;
  const latest = devices.filter((d) => d.paired && !d.revoked).sort((a, b) => b.lastSeenAt - a.lastSeenAt)[0];
  const text = (key: string) => String(draft[key] ?? "");
  const set = ctx.setDraftKey;

  return (
    <div className="phone-section">
      <div className="panel">
        <div className="panel-head">
          <div className="panel-title">
            <Smartphone size={15} />
            手机配对
          </div>
          <span className={`chip${running ? " ok" : ""}`}>{status ? (running ? `伴侣运行中 · :${status.port}` : "伴侣已关闭") : "读取中…"}</span>
          <span className={`chip${remote?.connected ? " ok" : ""}`}>{remote?.connected ? "公共中继已连接" : remote?.url ? "公共中继连接中…" : "公共中继未配置"}</span>
        </div>
        <div className="panel-body">
          <div className="pair-main">
            <button className="btn primary pair-generate" disabled={busy || !running} onClick={() => void generate()}>
              <QrCode size={15} />
              {busy ? "生成中…" : route === "lan" ? "生成局域网配对二维码" : "生成公网配对二维码"}
            </button>
            <span className="muted">{running ? "手机打开 Palimar → 扫二维码即可自动连上，不需要填任何数据。" : "伴侣还没运行：在页面最下方「高级设置」里保存并重启伴侣即可。"}</span>
          </div>
          <div className="pair-route-row">
            <span>二维码线路：</span>
            <button className={`btn sm${route === "lan" ? " primary" : ""}`} disabled={busy} onClick={() => chooseRoute("lan")}>
              局域网（同一 Wi-Fi）
            </button>
            <button className={`btn sm${route === "public" ? " primary" : ""}`} disabled={busy} onClick={() => chooseRoute("public")}>
              公网（异地 / 强制公共中继）
            </button>
            <span className="muted">{route === "lan" ? "局域网二维码只含电脑局域网地址，手机必须在同一 Wi-Fi。" : "公网二维码不包含局域网地址，即使手机在同一 Wi-Fi 也会强制走公共中继。"}</span>
          </div>
          <div className="pair-cards" style={{ display: "grid", gridTemplateColumns: "repeat(auto-fit, minmax(220px, 1fr))", gap: 10 }}>
            <div className="pair-card">
              <div className="pair-card-head">
                同一 Wi-Fi 局域网 <span className={`chip${lanOn ? " ok" : ""}`}>{lanOn ? "已开启" : "未开启"}</span>
              </div>
              <div className="muted">{lanOn ? lanUrl ?? "等待获取局域网地址" : "只在家里的 Wi-Fi 有效，速度最快；出门自动走公共中继。"}</div>
              <div className="pair-actions">
                <button className="btn sm" disabled={companionBusy} onClick={() => void saveAndRestart({ ...ctx.changes(), companionLan: !(draft.companionLan ?? true) }, true)}>
                  {companionBusy ? "处理中…" : lanOn ? "关闭局域网" : "开启局域网"}
                </button>
                {lanOn && (
                  <button className="btn sm" onClick={() => api.openCompanionFirewall().then((t) => notify("info", t), (e) => notify("error", errorText(e)))}>
                    放行防火墙
                  </button>
                )}
              </div>
            </div>
            <div className="pair-card">
              <div className="pair-card-head">
                异地公共中继 <span className={`chip${remote?.connected ? " ok" : ""}`}>{remote?.connected ? "已连接" : remote?.url ? "未连接" : "未配置"}</span>
              </div>
              <div className="muted">零配置，不在同一 Wi-Fi 也能用。每台电脑独立房间（随机房间号 + 口令隔离）， 扫码自动带上，内容端到端加密。</div>
              <div className="pair-actions">
                <button className="btn sm" disabled={busy || !running} onClick={() => void generate(undefined, "public")}>
                  生成公网扫码
                </button>
                {remote?.url && (
                  <button className="btn sm" onClick={() => void copy(remote.url ?? "", "已复制中继地址（手机可作为备用地址粘贴）")}>
                    复制地址
                  </button>
                )}
                <button className="btn sm" disabled={relayBusy || !remote?.url} onClick={() => void remoteRestart(false)}>
                  {relayBusy ? "重连中…" : "重连"}
                </button>
              </div>
              {remote?.detail && !remote.connected && <div className="muted">{remote.detail}</div>}
            </div>
            <div className="pair-card">
              <div className="pair-card-head">
                组网 / 自建中继{" "}
                <span className={`chip${relay?.running || text("meshUrl").trim() ? " ok" : ""}`}>{relay?.running ? "自建中继已连接" : text("meshUrl").trim() ? "已填组网地址" : "未配置"}</span>
              </div>
              <div className="muted">Tailscale / WireGuard 组网地址，或你自己的 SSH 中继服务器（可选，普通用户不用填）。</div>
              <div className="pair-actions">
                <button
                  className="btn sm"
                  onClick={() => {
                    setAdvanced(true);
                    setTimeout(() => document.getElementById("pair-advanced")?.scrollIntoView({ behavior: "smooth", block: "start" }), 60);
                  }}
                >
                  去配置
                </button>
              </div>
            </div>
          </div>
          {pairing && state === "pending" && (
            <div className="pairing-display">
              <img className="pairing-qr" alt="配对二维码" width={208} height={208} style={{ background: "#fff", padding: 8 }} src={qrImageSource(pairing.qrSvg)} />
              <div className="pairing-info">
                <h4>用手机 Palimar 扫码</h4>
                <div>
                  {new Date(pairing.expiresAt).toLocaleTimeString()} 前有效，用一次即作废。
                  {route === "lan" ? "当前是局域网二维码：只包含局域网地址，手机必须连接同一 Wi-Fi。" : "当前是公网二维码：只包含公共中继地址，不含局域网地址；即使手机在同一 Wi-Fi 也会强制走公共中继。"}
                </div>
                <div>这次二维码包含：</div>
                {(pairing.urls ?? []).map((u) => (
                  <div key={u} className="pair-url">
                    [{pairingRouteKind(u)}] {maskedPairingUrl(u)}
                  </div>
                ))}
                <div className="pair-actions">
                  <button className="btn sm" onClick={() => void copy(pairing.qrPayload, "已复制配对内容，可粘贴到手机端")}>
                    复制配对码（手机手动配对用）
                  </button>
                  <button className="btn sm" disabled={busy} onClick={() => void generate()}>
                    重新生成
                  </button>
                  <button className="btn sm" onClick={() => setPairing(null)}>
                    收起
                  </button>
                </div>
                <label className="field-label">配对码原文（扫码不方便时，整段复制到手机手动配对）</label>
                <textarea className="pair-payload" readOnly value={pairing.qrPayload} onFocus={(e) => e.currentTarget.select()} />
              </div>
            </div>
          )}
          {pairing && state === "paired" && (
            <div className="pairing-display pairing-done">
              <h4>手机已配对登录</h4>
              <div>{pairedDevice?.name || pairing.deviceName} 已用这张二维码登录；为避免重复使用，二维码已自动作废。</div>
              <div className="pair-actions">
                <button className="btn sm" disabled={busy} onClick={() => void generate(pairing.deviceId)}>
                  换密钥重新配对
                </button>
                <button className="btn sm" onClick={() => setPairing(null)}>
                  收起
                </button>
              </div>
            </div>
          )}
          {pairing && (state === "expired" || state === "removed") && (
            <div className="pairing-display pairing-gone">
              <h4>{state === "expired" ? "二维码已过期" : "二维码已失效"}</h4>
              <div>这张二维码已过期，或已被新生成的二维码替换，手机无法再用它登录。</div>
              <div className="pair-actions">
                <button className="btn sm" disabled={busy} onClick={() => void generate()}>
                  重新生成二维码
                </button>
                <button className="btn sm" onClick={() => setPairing(null)}>
                  收起
                </button>
              </div>
            </div>
          )}
        </div>
      </div>

      <div className="panel">
        <div className="panel-head">
          <div className="panel-title">已配对手机</div>
          <span className="chip">{devices.length} 台</span>
        </div>
        <div className="panel-body">
          {latest && <div className="pair-link">手机当前链路：{describeLastPeer(latest.lastPeer)}</div>}
          {devices.length === 0 ? (
            <div className="muted">还没有设备。生成二维码后用手机扫描；每台设备都有独立密钥，可单独移除。</div>
          ) : (
            devices.map((d) => {
              const st = deviceStatus(d, now);
              return (
                <div key={d.id} className="device-row">
                  <div>
                    <strong>{d.name || "手机"}</strong> <span className={`chip ${st.tone}`}>{st.text}</span>
                    <div className="muted">
                      最近使用 {timeText(d.lastSeenAt)} · 到期 {timeText(d.expiresAt)} · 最近链路 {describeLastPeer(d.lastPeer)}
                    </div>
                  </div>
                  <div className="pair-actions">
                    <button className="btn sm" disabled={busy || d.revoked} onClick={() => void generate(d.id)}>
                      换密钥
                    </button>
                    {!d.revoked && (
                      <button className="btn sm danger" onClick={() => void remove(d)}>
                        移除
                      </button>
                    )}
                  </div>
                </div>
              );
            })
          )}
        </div>
      </div>

      <div className="panel">
        <details id="pair-advanced" className="pair-advanced" open={advanced} onToggle={(e) => setAdvanced(e.currentTarget.open)}>
          <summary>高级设置：伴侣端口、组网地址、自建中继 / 自定义中继地址（一般不用动）</summary>
          <p>
            默认已经走上面的公共中继，这里全部留空即可。只有想改端口、使用 Tailscale / WireGuard 组网、或换成自己的服务器中转时才需要配置。
            <strong>这些设置只保存在这台电脑，不会写入安装包，也不会出现在其他用户的界面上。</strong>
          </p>
          <h4>手机伴侣与局域网</h4>
          <label className="switch-row">
            <span>
              启用手机伴侣
              <span className="muted">默认端口 {text("companionPort")}；关闭后手机立即无法连接。</span>
            </span>
            <input type="checkbox" checked={draft.companionEnabled !== false} onChange={(e) => set("companionEnabled", e.target.checked)} /> 启用
          </label>
          <label className="field">
            端口
            <input type="number" value={text("companionPort")} onChange={(e) => set("companionPort", portOr(e.target.value, 8789))} />
          </label>
          <label className="field">
            监听范围
            <span>
              <input type="checkbox" checked={draft.companionLan !== false} onChange={(e) => set("companionLan", e.target.checked)} /> 允许局域网访问（关闭时仅本机）
            </span>
          </label>
          <label className="field">
            组网地址（Tailscale / WireGuard，可选）
            <input value={text("meshUrl")} placeholder="http://100.64.0.2:8789" onChange={(e) => set("meshUrl", e.target.value)} />
            <span className="muted">填电脑在 Tailscale/WireGuard 里的地址；会写进配对二维码，出门不经过中转。</span>
          </label>
          <div className="pair-actions">
            <button className="btn primary" disabled={companionBusy} onClick={() => void saveAndRestart(ctx.changes(), false)}>
              {companionBusy ? "重启中…" : "保存并重启伴侣"}
            </button>
            {draft.companionLan !== false ? (
              <button className="btn" onClick={() => api.openCompanionFirewall().then((t) => notify("info", t), (e) => notify("error", errorText(e)))}>
                放行防火墙
              </button>
            ) : (
              <span className="muted">当前仅本机可访问。手机要连接，请勾选「允许局域网访问」、保存并重启伴侣，再放行防火墙。</span>
            )}
          </div>
          <hr />
          <h4>自建 SSH 中继（可选）</h4>
          <p className="muted">原理：桌面主动发起出站 SSH，不开放入站端口；服务器只转发密文，不保存请求体。</p>
          {officialAvailable && !relay?.official && (
            <div className="switch-row">
              <span>
                使用官方中继<span className="muted">一个开关，不需要填写服务器、端口或密钥。</span>
              </span>
              <button className="btn sm" disabled={relayBusy} onClick={() => void relayAction(api.officialRelayEnable, "官方中继已启用；重新生成配对二维码即可远程连接")}>
                {relayBusy ? "连接中…" : "一键启用"}
              </button>
            </div>
          )}
          {relay?.official ? (
            <div className="switch-row">
              <span>
                官方中继已启用<span className="muted">保持此开关即可；服务器地址与端口不会显示在界面或日志中。</span>
              </span>
              <button className="btn sm" disabled={relayBusy} onClick={() => void relayAction(api.officialRelayDisable, "官方中继已关闭；自建中继配置未受影响")}>
                {relayBusy ? "处理中…" : "关闭"}
              </button>
            </div>
          ) : (
            <>
              <label className="switch-row">
                <span>
                  启用公网中转<span className="muted">远程端口由服务器分配，nginx 把公网路径反向代理到该端口。</span>
                </span>
                <input type="checkbox" checked={draft.relayEnabled === true} onChange={(e) => set("relayEnabled", e.target.checked)} /> 启用
              </label>
              <label className="field">
                服务器地址
                <input value={text("relayHost")} placeholder="relay.example.com" onChange={(e) => set("relayHost", e.target.value)} />
              </label>
              <label className="field">
                SSH 用户名
                <input value={text("relayUser")} placeholder="admin" onChange={(e) => set("relayUser", e.target.value)} />
              </label>
              <label className="field">
                SSH 私钥
                <input value={text("relayKey")} placeholder="~/.ssh/id_ed25519" onChange={(e) => set("relayKey", e.target.value)} />
              </label>
              <label className="field">
                远程端口（服务器回环）
                <input type="number" value={text("relayRemotePort")} onChange={(e) => set("relayRemotePort", portOr(e.target.value, 19000))} />
              </label>
              <label className="field">
                公网配对地址
                <input value={text("relayPublicUrl")} placeholder="https://relay.example.com/pm" onChange={(e) => set("relayPublicUrl", e.target.value)} />
              </label>
              <div className="pair-actions">
                <button
                  className="btn"
                  disabled={relayBusy}
                  onClick={() =>
                    void relayAction(async () => {
                      setDraft(await api.updateConfig(ctx.changes()));
                      return api.relayRestart();
                    })
                  }
                >
                  {relayBusy ? "连接中…" : "保存并连接"}
                </button>
                {relay?.running && relay.publicUrl && (
                  <button className="btn" onClick={() => void copy(relay.publicUrl, "已复制公网地址；配对请使用上方的二维码")}>
                    复制公网地址
                  </button>
                )}
              </div>
            </>
          )}
          {!officialAvailable && !relay?.official && <p className="muted">当前构建未配置官方中继，可继续使用上面的自建服务器。</p>}
          {relay?.detail && <p className="muted">{relay.detail}</p>}
          <label className="field">
            自定义公共中继地址（留空用内置公共中继）
            <input value={text("relayRemoteBase")} placeholder="https://relay.example.com/relay" onChange={(e) => set("relayRemoteBase", e.target.value)} />
            <span className="muted">
              留空就用内置公共中继，新用户无需任何操作。只有想换成自己的地址（例如自建的 Cloudflare Worker 或其它中继）时才填完整地址并保存；保存后手机会按新地址重连，需要重新扫码。
            </span>
          </label>
          <button className="btn" disabled={relayBusy} onClick={() => void remoteRestart(true)}>
            {relayBusy ? "重连中…" : "保存中继"}
          </button>
        </details>
      </div>
    </div>
  );
}

export const companionSection: SettingsSection = {
  id: "companion",
  title: "手机与配对",
  summary: "加密配对、每设备密钥与吊销",
  icon: Smartphone,
  badge: (ctx) => companionBadge((ctx.status.companion as CompanionStatus | undefined) ?? null),
  loads: [
    { key: "companion", delay: 1200, early: true, call: () => api.companionStatus() },
    { key: "companionDevices", delay: 1200, early: true, call: () => api.companionDevices() },
    { key: "relay", delay: 1200, early: true, call: () => api.relayStatus() },
    { key: "remoteRelay", delay: 1200, early: true, call: () => api.remoteRelayStatus() },
    { key: "officialRelay", delay: 1200, early: true, call: () => api.officialRelayAvailable() },
  ],
  Body: PhoneSection,
};
