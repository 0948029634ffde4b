// The new value with every part that equals the old one's replaced by the old part itself, so
// that a part that did not change keeps its identity and whatever was drawn from it can be
// skipped; the old value itself when nothing changed. Values are parsed JSON.
export function share<T>(old: unknown, next: T): T {
  if (!old || !next || typeof old !== 'object' || typeof next !== 'object' || Array.isArray(old) !== Array.isArray(next)) {
    return Object.is(old, next) ? (old as T) : next;
  }
  const from = old as Record<string, unknown>;
  const out = (Array.isArray(next) ? [] : {}) as Record<string, unknown>;
  let same = Object.keys(from).length === Object.keys(next).length;
  for (const [key, part] of Object.entries(next)) {
    out[key] = share(from[key], part);
    same &&= out[key] === from[key];
  }
  return (same ? old : out) as T;
}
