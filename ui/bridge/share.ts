// The new value with every part that equals the old one's replaced by the old part itself, so
// that a part that did not change keeps its identity and whatever was drawn from it can be
// skipped. Values are parsed JSON: plain objects, arrays and primitives.
export function share<T>(old: unknown, next: T): T {
  if (Object.is(old, next)) return next;
  if (typeof old !== 'object' || typeof next !== 'object' || old === null || next === null) return next;
  if (Array.isArray(old) !== Array.isArray(next)) return next;
  const from = old as Record<string, unknown>;
  const to = next as Record<string, unknown>;
  const keys = Object.keys(to);
  let same = keys.length === Object.keys(from).length;
  const out = (Array.isArray(next) ? [] : {}) as Record<string, unknown>;
  for (const key of keys) {
    const part = Object.hasOwn(from, key) ? share(from[key], to[key]) : to[key];
    out[key] = part;
    if (part !== from[key]) same = false;
  }
  if (same) return old as T;
  // Unchanged parts keep their identity even when their parent changed.
  return out as T;
}
