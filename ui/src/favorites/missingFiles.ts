// Which favourite files are gone: asked in chunks, a few at a time, so that
// a long list neither builds one huge request nor floods the bridge.

export const INSPECT_CHUNK = 500;
export const INSPECT_IN_FLIGHT = 3;

export async function missingPaths(paths: readonly string[], inspect: (paths: string[]) => Promise<unknown[]>): Promise<Set<string>> {
  const distinct = [...new Set(paths.filter((p) => p !== ""))];
  const chunks: string[][] = [];
  for (let i = 0; i < distinct.length; i += INSPECT_CHUNK) chunks.push(distinct.slice(i, i + INSPECT_CHUNK));
  const missing = new Set<string>();
  let next = 0;
  const worker = async () => {
    while (next < chunks.length) {
      const chunk = chunks[next++];
      let answer: unknown[];
      try {
        answer = await inspect(chunk);
      } catch {
        // A failed call marks nothing.
        continue;
      }
      for (const v of Array.isArray(answer) ? answer : []) {
        const r = v as { path?: unknown; exists?: unknown } | null;
        if (r && typeof r.path === "string" && r.exists === false) missing.add(r.path);
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(INSPECT_IN_FLIGHT, chunks.length) }, worker));
  return missing;
}
