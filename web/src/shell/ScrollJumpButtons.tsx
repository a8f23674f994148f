import { ArrowDownToLine, ArrowUpToLine } from "lucide-react";
import { useEffect, useState } from "react";

export function ScrollJumpButtons() {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const test = () => {
      const el = document.querySelector(".content");
      setShown(!!el && el.scrollHeight - el.clientHeight > 40);
    };
    test();
    const timer = setInterval(test, 800);
    window.addEventListener("resize", test);
    document.addEventListener("scroll", test, true);
    return () => {
      clearInterval(timer);
      window.removeEventListener("resize", test);
      document.removeEventListener("scroll", test, true);
    };
  }, []);
  if (!shown) return null;
  const go = (top: boolean) => {
    const el = document.querySelector(".content");
    el?.scrollTo({ top: top ? 0 : el.scrollHeight, behavior: "smooth" });
  };
  return (
    <div className="scroll-jump">
      <button className="icon-btn" data-tip="回到顶部" aria-label="回到顶部" onClick={() => go(true)}>
        <ArrowUpToLine size={15} />
      </button>
      <button className="icon-btn" data-tip="跳到底部" aria-label="跳到底部" onClick={() => go(false)}>
        <ArrowDownToLine size={15} />
      </button>
    </div>
  );
}
