// Testing Library's act under Preact (react-dom/test-utils is aliased to this file in tests).
// Preact's own act settles as soon as the callback has: an awaited act then ends before work that
// the callback set off lands, such as TanStack Query handing a result to its observers, which it
// does in a setTimeout(0). React's act, once awaited, lets a task pass and renders what arrived
// meanwhile before it settles; this does the same, inside Preact's act so that the renders are
// flushed before the test looks.
import { act as preactAct } from "preact/test-utils";

type Timers = { setImmediate?: (cb: () => void) => unknown };
const nextTask = () =>
  new Promise<void>((resolve) => {
    const immediate = (globalThis as Timers).setImmediate;
    if (immediate) immediate(resolve);
    else setTimeout(resolve, 0);
  });

const isThenable = (v: unknown): v is PromiseLike<unknown> =>
  v != null && typeof (v as PromiseLike<unknown>).then === "function";

export function act<T>(callback: () => T | Promise<T>): PromiseLike<T> {
  let value!: T;
  let async = false;
  const scope = preactAct(() => {
    const result = callback();
    if (!isThenable(result)) {
      value = result;
      return;
    }
    async = true;
    return Promise.resolve(result).then(async (v) => {
      value = v;
      await nextTask();
    });
  });
  if (async) return scope.then(() => value);
  // A plain callback was flushed already. Only an act that is awaited lets a task pass, so that
  // the many acts nobody awaits (each fireEvent) leave no scope open behind them.
  return {
    then: (resolve, reject) => preactAct(nextTask).then(() => value).then(resolve, reject),
  };
}
