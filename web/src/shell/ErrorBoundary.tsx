import { Component, type ErrorInfo, type ReactNode } from "react";
import { api } from "../api/native";

export class ErrorBoundary extends Component<{ children: ReactNode }, { error: Error | null }> {
  state = { error: null as Error | null };

  static getDerivedStateFromError(error: Error) {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    api.logFrontendError(error.message, `${error.stack ?? ""}\n${info.componentStack ?? ""}`).catch(() => {});
  }

  render() {
    if (!this.state.error) return this.props.children;
    return (
      <div className="error-boundary">
        <h2>界面出现异常</h2>
        <p className="muted">错误已写入本机日志。可以重新加载，或在设置 → 关于里导出诊断包反馈。</p>
        <pre>{this.state.error.message}</pre>
        <div>
          <button className="btn primary" onClick={() => window.location.reload()}>
            重新加载
          </button>
        </div>
      </div>
    );
  }
}
