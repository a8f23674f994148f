import { Moon, Pipette, Sun } from "lucide-react";
import { useState } from "react";
import { api } from "../../api/native";
import {
  fontChoices,
  fontStack,
  loadAppearance,
  palettes,
  saveAppearance,
  swatchColors,
  type Appearance,
} from "../../theme/appearance";

export function AppearanceEditor() {
  const [value, setValue] = useState<Appearance>(loadAppearance);
  const change = (patch: Partial<Appearance>) => {
    const next = { ...value, ...patch };
    setValue(next);
    saveAppearance(next);
    api.setWindowTheme(next.mode).catch(() => {});
  };
  return (
    <div className="panel appearance-panel">
      <div className="panel-head">
        <div className="panel-title">外观主题</div>
        <span className="chip accent">立即生效</span>
      </div>
      <div className="panel-body">
        <div className="appearance-row">
          <div className="field-label">明暗模式</div>
          <div className="seg">
            {(["dark", "light"] as const).map((m) => (
              <button
                key={m}
                className={`mode-toggle${value.mode === m ? " active" : ""}`}
                aria-pressed={value.mode === m}
                onClick={() => change({ mode: m })}
              >
                {m === "dark" ? <Moon size={13} /> : <Sun size={13} />}
                {m === "dark" ? "深色" : "浅色"}
              </button>
            ))}
          </div>
        </div>
        <div className="appearance-row">
          <div className="field-label">配色</div>
          <div className="swatch-grid">
            {palettes.map((p) => {
              const c = swatchColors(p);
              return (
                <button
                  key={p.id}
                  className={`swatch${value.color === p.id ? " active" : ""}`}
                  data-tip={`${p.name} · 深色 / 浅色`}
                  onClick={() => change({ color: p.id })}
                >
                  <span className="swatch-dot" style={{ background: `linear-gradient(135deg, ${c.dark} 0 50%, ${c.light} 50% 100%)` }} />
                  {p.name}
                </button>
              );
            })}
            <label className={`swatch custom${value.color === "custom" ? " active" : ""}`} data-tip="自定义颜色">
              <Pipette size={13} />
              <input type="color" value={value.custom} onChange={(e) => change({ color: "custom", custom: e.target.value })} />
            </label>
          </div>
        </div>
        <div className="appearance-row">
          <div className="field-label">字体</div>
          <div className="font-chips">
            {fontChoices.map((f) => (
              <button
                key={f.id}
                className={`font-chip${value.font === f.id ? " active" : ""}`}
                data-tip={f.desc}
                style={{ fontFamily: fontStack({ ...value, font: f.id }) }}
                onClick={() => change({ font: f.id })}
              >
                {f.name}
              </button>
            ))}
          </div>
        </div>
        <p className="appearance-note">
          15 套色系 + 自定义强调色，深色与浅色可自由组合；「跟随主题」会按色系自动配对 Avenir 或 Charter。电脑端字号固定为标准，Windows 标题栏只跟随深色 / 浅色。
        </p>
      </div>
    </div>
  );
}
