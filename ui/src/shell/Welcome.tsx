// The main area while nothing is open: the language switch, a picture of
// devices on a network, the product name and three tips.

import { useLang, useT } from "../lib/i18nReact";
import "./welcome.css";

const TIPS = ["empty.tip.discovery", "empty.tip.anyFile", "empty.tip.noLogin"] as const;

function NetworkPicture() {
  // A hub with three devices around it; dots run along the links.
  const nodes = [
    { x: 40, y: 40 },
    { x: 200, y: 40 },
    { x: 120, y: 150 },
  ];
  return (
    <svg className="welcome-net" viewBox="0 0 240 190" aria-hidden="true">
      {nodes.map((n, i) => (
        <line key={`l${i}`} x1={120} y1={82} x2={n.x} y2={n.y} className="welcome-link" />
      ))}
      {nodes.map((n, i) => (
        <circle key={`p${i}`} r={3.5} className="welcome-packet">
          <animateMotion dur="2.4s" repeatCount="indefinite" begin={`${i * 0.8}s`} path={`M120,82 L${n.x},${n.y}`} />
        </circle>
      ))}
      <circle cx={120} cy={82} r={16} className="welcome-hub" />
      {nodes.map((n, i) => (
        <g key={`d${i}`} transform={`translate(${n.x - 18},${n.y - 13})`}>
          <rect width={36} height={24} rx={4} className="welcome-device" />
          <rect x={14} y={25} width={8} height={3} rx={1} className="welcome-stand" />
        </g>
      ))}
    </svg>
  );
}

export function Welcome() {
  const t = useT();
  const [lang, setLang] = useLang();
  return (
    <section className="welcome" data-testid="view-welcome" data-view="welcome">
      <div className="lang-switch" role="group">
        {(["zh-CN", "en-US"] as const).map((l) => (
          <button
            key={l}
            type="button"
            className={`lang-btn${lang === l ? " active" : ""}`}
            aria-pressed={lang === l}
            onClick={() => setLang(l)}
            data-testid={`welcome-lang-${l}`}
          >
            {l === "zh-CN" ? "简体中文" : "English"}
          </button>
        ))}
      </div>
      <NetworkPicture />
      <h1 className="welcome-title">{t("app.name")}</h1>
      <div className="welcome-tips">
        {TIPS.map((k) => (
          <span key={k} className="welcome-tip">
            {t(k)}
          </span>
        ))}
      </div>
    </section>
  );
}
