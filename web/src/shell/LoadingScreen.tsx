export function LoadingScreen({ error, onRetry }: { error: string; onRetry: () => void }) {
  return (
    <div className="loading-screen">
      <div className="loading-mark" aria-hidden="true">
        <i />
        <i />
        <i />
      </div>
      <div className="loading-word">Palimar</div>
      {error ? (
        <>
          <div className="loading-error">读取本地账本失败</div>
          <div className="loading-text">{error}</div>
          <button className="btn primary" onClick={onRetry}>
            重试
          </button>
        </>
      ) : (
        <>
          <div className="loading-track">
            <i />
          </div>
          <div className="loading-text">正在读取本地账本…</div>
        </>
      )}
    </div>
  );
}
