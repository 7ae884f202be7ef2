// Two monitors with packets moving between them.
export function EmptyPicture() {
  return (
    <div className="chat-empty" data-testid="chat-empty" aria-hidden="true">
      <div className="empty-scene">
        <div className="empty-monitor" />
        <div className="empty-track">
          <span className="empty-packet" />
          <span className="empty-packet back" />
          <span className="empty-packet late" />
        </div>
        <div className="empty-monitor" />
      </div>
    </div>
  );
}
