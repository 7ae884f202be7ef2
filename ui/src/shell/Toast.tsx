// The one toast: peer and core texts are shown as text.

export function Toast({ toast }: { toast: { text: string; serial: number } | null }) {
  if (!toast) return null;
  return (
    <div key={toast.serial} className="toast" role="status" data-testid="toast">
      {toast.text}
    </div>
  );
}
