import { describe, expect, it } from 'vitest';
import { share } from './share';

const parsed = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

describe('sharing the parts of a new snapshot that did not change', () => {
  const old = {
    status: { kind: 'recording', elapsedSec: 5, paused: false },
    queue: { pieces: 2, bytes: 10 },
    recent: [{ id: 'a', title: 'x' }, { id: 'b', title: 'y' }],
    attention: [] as string[],
    consentLine: null as string | null,
  };

  it('keeps the old objects wherever the new value equals them, down to array items', () => {
    const next = share(old, parsed({ ...old, status: { ...old.status, elapsedSec: 6 }, recent: [old.recent[0], { id: 'b', title: 'z' }] }));
    expect(next).not.toBe(old);
    expect(next.status).toEqual({ kind: 'recording', elapsedSec: 6, paused: false });
    expect(next.queue).toBe(old.queue);
    expect(next.attention).toBe(old.attention);
    expect(next.recent).not.toBe(old.recent);
    expect(next.recent[0]).toBe(old.recent[0]);
    expect(next.recent[1]).toEqual({ id: 'b', title: 'z' });
    expect(Array.isArray(next.recent)).toBe(true);
  });

  it('gives back the old value itself when nothing changed', () => {
    expect(share(old, parsed(old))).toBe(old);
  });

  // Each case must come out equal to the new value and must not be the old one.
  it.each<[string, unknown, unknown]>([
    ['a key added', { a: 1 }, { a: 1, b: 2 }],
    ['a key gone', { a: 1, b: 2 }, { a: 1 }],
    ['a key renamed, same count', { a: 1 }, { b: 1 }],
    ['an item gone', [1, 2], [1]],
    ['an object turned array', { 0: 1 }, [1]],
    ['null turned object', null, { a: 1 }],
    ['object turned null', { a: 1 }, null],
    ['a number changed', 1, 2],
    ['no old value', undefined, { a: 1 }],
  ])('%s', (_, before, after) => {
    const next = share(before, parsed(after));
    expect(next).toEqual(after);
    expect(next).not.toBe(before);
  });
});
