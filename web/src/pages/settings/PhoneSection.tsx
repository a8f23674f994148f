import { QrCode, Smartphone } from "lucide-react";
import { useCallback, useEffect, useReducer, useRef, useState } from "react";
import { api } from "../../api/native";
import type { CompanionStatus, Config, Device, RelayStatus, RemoteRelayStatus } from "../../api/types";
import { useDialog } from "../../components/DialogProvider";
import { copyText } from "../../lib/copy";
import { useAction } from "../../lib/useAsync";
import { pairingState, type PairRoute } from "../../lib/phonePairing";
import { useShell } from "../../shell/context";
import type { SettingsContext, SettingsSection } from "./frame";
import type { Badge } from "./model";
import { PhoneAdvanced } from "./PhoneAdvanced";
import { PhoneDevices } from "./PhoneDevices";
import { PhonePairingView } from "./PhonePairingView";
import { PhoneRouteCards } from "./PhoneRouteCards";
import { initialPhoneFlow, phoneFlowReducer } from "./phoneFlow";
import "../../styles/phone.css";

type Draft = Config;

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
  const [{ route, pairing }, dispatch] = useReducer(phoneFlowReducer, initialPhoneFlow);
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
    if (r) dispatch({ type: "route", route: r });
    const info = (deviceId ? await api.companionRotateDevice(deviceId, use) : await api.companionPairDevice(null, null, use));
    await loadDevices();
    if (!live.current) return;
    dispatch({ type: "generated", pairing: info });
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
    else dispatch({ type: "route", route: r });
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
    dispatch({ type: "deviceRemoved", deviceId: d.id });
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

  const copy = (text: string, ok: string) =>
    void copyText(text).then((done) => (done ? notify("ok", ok) : notify("error", "复制失败")));
  const { run: firewall } = useAction(async () => notify("info", await api.openCompanionFirewall()), notify);
  const openFirewall = () => void firewall();

  const running = !!status?.running;
  const state = pairingState(pairing, devices, now);
  const pairedDevice = pairing ? devices.find((d) => d.id === pairing.deviceId) : undefined;
  const rotate = (deviceId?: string) => void generate(deviceId);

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
          <PhoneRouteCards
            status={status}
            remote={remote}
            relay={relay}
            meshUrl={String(draft.meshUrl ?? "").trim()}
            generating={busy}
            companionBusy={companionBusy}
            relayBusy={relayBusy}
            toggleLan={() => void saveAndRestart({ ...ctx.changes(), companionLan: !(draft.companionLan ?? true) }, true)}
            openFirewall={openFirewall}
            generatePublic={() => void generate(undefined, "public")}
            reconnect={() => void remoteRestart(false)}
            openAdvanced={() => setAdvanced(true)}
            copy={copy}
          />
          <PhonePairingView pairing={pairing} state={state} route={route} pairedDevice={pairedDevice} busy={busy} generate={rotate} dismiss={() => dispatch({ type: "dismissed" })} copy={copy} />
        </div>
      </div>

      <PhoneDevices devices={devices} now={now} busy={busy} generate={rotate} remove={(d) => void remove(d)} />

      <PhoneAdvanced
        draft={draft}
        set={ctx.setDraftKey}
        advanced={advanced}
        setAdvanced={setAdvanced}
        relay={relay}
        officialAvailable={officialAvailable}
        companionBusy={companionBusy}
        relayBusy={relayBusy}
        saveAndRestart={() => void saveAndRestart(ctx.changes(), false)}
        openFirewall={openFirewall}
        enableOfficial={() => void relayAction(api.officialRelayEnable, "官方中继已启用；重新生成配对二维码即可远程连接")}
        disableOfficial={() => void relayAction(api.officialRelayDisable, "官方中继已关闭；自建中继配置未受影响")}
        saveRelay={() =>
          void relayAction(async () => {
            setDraft(await api.updateConfig(ctx.changes()));
            return api.relayRestart();
          })
        }
        saveRemote={() => void remoteRestart(true)}
        copy={copy}
      />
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
