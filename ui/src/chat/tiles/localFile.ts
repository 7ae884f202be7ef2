// Local files reach the page through the UI server's asset route (same origin,
// the session cookie travels with it).

export function localFileUrl(path: string): string {
  return `/asset?path=${encodeURIComponent(path)}`;
}
