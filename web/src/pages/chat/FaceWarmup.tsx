// The first reply a page lays out pays for finding every face its text uses — bold,
// italic, code, each heading size, the small role line and file buttons, in Latin and
// CJK alike — a few milliseconds each, all in the one frame that shows the history. The
// first chat panel of a page lays out one hidden sample of each per task instead, while
// its history is still being read.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { ChatMessage, type ChatMessageItem } from "./SessionChatPanelParts";

// Latin and CJK apart, so that one task looks up as few faces as it can.
const SAMPLES: ChatMessageItem[] = [
  { role: "user", text: "sample" },
  ...["sample", "样例"].flatMap((t): ChatMessageItem[] =>
    [t, `**${t}**`, `*${t}*`, `\`${t}\``, `\`\`\`\n${t}\n\`\`\``, `- ${t}\n\n1. ${t}`, `# ${t}`, `## ${t}`, `### ${t}`, `/w/${t}.ts`].map((text) => ({ role: "assistant", text })),
  ),
];

let warmed = false;

export function FaceWarmup({ agent }: { agent: string }) {
  const box = useRef<HTMLDivElement>(null);
  const [step, setStep] = useState(-1);

  useEffect(() => {
    if (warmed) return;
    // Asked in a task of its own: asking now would lay out the panel inside the click
    // that opened it. A body with no layout (not shown yet) has no faces to find.
    let timer = setTimeout(() => {
      if (!box.current?.parentElement?.clientHeight) return;
      // That laid out the new panel; the first sample waits for a task of its own.
      timer = setTimeout(() => flushSync(() => setStep(0)), 0);
    }, 0);
    return () => clearTimeout(timer);
  }, []);

  useLayoutEffect(() => {
    if (step < 0) return;
    // Laid out now, in this sample's own task, rather than with the next frame's work.
    void box.current?.offsetHeight;
    // Each sample is drawn inside its own task: an update left waiting would be drawn
    // with whatever the panel draws next.
    const timer = setTimeout(() => {
      const next = step + 1;
      if (next >= SAMPLES.length) warmed = true;
      flushSync(() => setStep(next < SAMPLES.length ? next : -1));
    }, 0);
    return () => clearTimeout(timer);
  }, [step]);

  return (
    <div ref={box} className="chat-warmup" aria-hidden="true" inert>
      {step >= 0 && <ChatMessage message={SAMPLES[step]} agent={agent} cwd="/w" notify={undefined} />}
    </div>
  );
}
