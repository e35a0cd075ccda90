// The page's only way to the back end: named commands and named events.
// Both shells define window.invoke/window.listen (the desktop app injects them,
// quillon-headless serves bridge-http.js); this module waits for them.

let ready = false;

export function bridgeReady() {
  return ready;
}

// Resolves true once the bridge is there, false after the wait runs out.
export function waitForBridge(intervalMs = 50, maxTries = 200) {
  return new Promise((resolve) => {
    let tries = 0;
    const check = () => {
      if (typeof window.invoke === 'function' && typeof window.listen === 'function') {
        ready = true;
        resolve(true);
      } else if (++tries >= maxTries) {
        resolve(false);
      } else {
        setTimeout(check, intervalMs);
      }
    };
    check();
  });
}

// Rejects when the command is refused or there is no bridge.
export function invoke(command, args) {
  if (!ready) return Promise.reject(new Error('no command bridge'));
  return window.invoke(command, args === undefined ? {} : args);
}

// For commands whose failure the user is not shown: logged, resolves null.
export async function invokeLogged(command, args) {
  try {
    return await invoke(command, args);
  } catch (e) {
    console.error('[' + command + ']', e);
    return null;
  }
}

export function listen(event, handler) {
  if (!ready) return;
  window.listen(event, (e) => handler(e.payload));
}
