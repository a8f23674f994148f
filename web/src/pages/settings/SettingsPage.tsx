import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../api/bridge";
import { api } from "../../api/native";
import type { AppInfo, Config, Snapshot } from "../../api/types";
import { useOptionalAssistant } from "../../assistant/AssistantProvider";
import { useAction, useLoad } from "../../lib/useAsync";
import { useShell } from "../../shell/context";
import type { SettingsContext, SettingsSection, StatusLoad } from "./frame";
import { editedKeys, mergeDraft, type HijackStatus } from "./model";
import { settingsSections } from "./sections";

export function SettingsPage({ snapshot, sections = settingsSections }: { snapshot: Snapshot; sections?: SettingsSection[] }) {
  const { notify, refresh } = useShell();
  const assistant = useOptionalAssistant();
  const [selected, setSelected] = useState(sections[0].id);
  const stored = useMemo(() => snapshot.config ?? {}, [snapshot.config]);
  // The draft and the keys the user changed since the last save: a new snapshot leaves
  // those keys alone, and touches nothing unless the stored settings changed.
  const [edit, setEdit] = useState<{ draft: Config; edited: string[] }>(() => ({ draft: { ...stored }, edited: [] }));
  const [seenStored, setSeenStored] = useState(stored);
  if (seenStored !== stored) {
    setSeenStored(stored);
    setEdit((e) => ({ ...e, draft: mergeDraft(e.draft, new Set(e.edited), seenStored, stored) }));
  }
  const snapshotHijack = (snapshot.gatewayHijack as HijackStatus | undefined) ?? null;
  const [seenHijack, setSeenHijack] = useState(snapshotHijack);
  const [hijack, setHijack] = useState<HijackStatus | null>(snapshotHijack);
  if (seenHijack !== snapshotHijack) {
    setSeenHijack(snapshotHijack);
    setHijack(snapshotHijack);
  }
  const [status, setStatusMap] = useState<Record<string, unknown>>({});
  const [appInfo, setAppInfo] = useState<AppInfo | null>(null);
  const draft = edit.draft;

  const setDraftKey = useCallback((key: string, value: unknown) => {
    setEdit((e) => ({ draft: { ...e.draft, [key]: value }, edited: e.edited.includes(key) ? e.edited : [...e.edited, key] }));
  }, []);
  const acceptSaved = useCallback((config: Config) => setEdit({ draft: { ...config }, edited: [] }), []);
  const changes = useCallback(() => editedKeys(edit.draft, edit.edited), [edit]);
  const setStatus = useCallback((key: string, value: unknown) => setStatusMap((m) => ({ ...m, [key]: value })), []);
  const { run: loadAppInfo } = useAction(async () => setAppInfo(await api.appInfo()), notify);
  const reloadAppInfo = useCallback(async () => {
    await loadAppInfo();
  }, [loadAppInfo]);

  // App info at once, then the status calls of every section, each at its own moment and
  // each once per visit: a section opened early pulls its early loads forward.
  const live = useRef(true);
  const started = useRef(new Set<string>());
  const runLoad = useCallback(
    (load: StatusLoad) => {
      if (started.current.has(load.key)) return;
      started.current.add(load.key);
      load.call().then(
        (v) => {
          if (!live.current) return;
          setStatusMap((m) => ({ ...m, [load.key]: v }));
          load.then?.(v, (key, value) => live.current && setStatusMap((m) => ({ ...m, [key]: value })));
        },
        (e) => live.current && load.reportError && notify("error", errorText(e)),
      );
    },
    [notify],
  );
  useLoad(() => api.appInfo(), setAppInfo, [], notify);
  useEffect(() => {
    live.current = true;
    const timers = sections.flatMap((s) => (s.loads ?? []).map((load) => setTimeout(() => runLoad(load), load.delay)));
    return () => {
      live.current = false;
      timers.forEach(clearTimeout);
    };
  }, [sections, runLoad]);
  const choose = (id: string) => {
    setSelected(id);
    sections
      .find((s) => s.id === id)
      ?.loads?.filter((l) => l.early)
      .forEach(runLoad);
  };

  const { busy: saving, run: save } = useAction(async () => {
    const saved = await api.updateConfig(changes());
    acceptSaved(saved);
    notify("ok", "参数已保存");
    await refresh();
    await reloadAppInfo();
    // The assistant may have been switched on or pointed elsewhere by this save.
    api.assistantStatus().then(
      (s) => live.current && setStatusMap((m) => ({ ...m, assistant: s })),
      () => {},
    );
    await assistant?.refreshStatus();
  }, notify);
  const saveParams = useCallback(async () => {
    await save();
  }, [save]);

  const ctx: SettingsContext = {
    snapshot,
    draft,
    setDraftKey,
    changes,
    acceptSaved,
    saveParams,
    saving,
    status,
    setStatus,
    hijack,
    setHijack,
    appInfo,
    reloadAppInfo,
  };
  const current = sections.find((s) => s.id === selected) ?? sections[0];
  const Icon = current.icon;
  const badge = current.badge?.({ snapshot, status, appInfo }) ?? null;
  const Body = current.Body;

  return (
    <div className="settings-center settings-split">
      <aside className="settings-nav">
        {sections.map((s) => (
          <button
            key={s.id}
            className={`settings-nav-item${s.id === current.id ? " active" : ""}`}
            data-tip={s.summary}
            data-section={s.id}
            onClick={() => choose(s.id)}
          >
            <span className="settings-nav-icon">
              <s.icon size={15} />
            </span>
            <span className="settings-nav-name">{s.title}</span>
          </button>
        ))}
      </aside>
      <div className="settings-detail settings-pane">
        <div className="settings-detail-head">
          <Icon size={17} />
          <h2>{current.title}</h2>
          {badge && (
            <div className="settings-badges">
              <span className={`chip ${badge.tone}`}>{badge.text}</span>
            </div>
          )}
        </div>
        <Body ctx={ctx} />
      </div>
    </div>
  );
}
