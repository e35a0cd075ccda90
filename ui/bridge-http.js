// invoke(command, args) and listen(event, handler) for pages served by
// quillon-headless, the same two functions the desktop shell gives its pages.
(function () {
  'use strict';
  // The desktop app injects its own bridge before any page script runs.
  if (window.__quillonNative) return;
  const params = new URLSearchParams(window.location.search);
  let token = params.get('token');
  if (token) {
    sessionStorage.setItem('quillon-token', token);
  } else {
    token = sessionStorage.getItem('quillon-token') || '';
  }

  async function invoke(command, args) {
    const response = await fetch('/invoke/' + encodeURIComponent(command), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Quillon-Token': token },
      body: JSON.stringify(args === undefined ? {} : args),
    });
    let body;
    try {
      body = await response.json();
    } catch (e) {
      throw 'unreadable reply (HTTP ' + response.status + ')';
    }
    if (!response.ok) throw (body && body.error) || ('HTTP ' + response.status);
    return body;
  }

  const handlers = new Map();
  let streaming = false;
  // Id of the last event handled; events up to it are not handled again after a
  // reconnect. Unknown until the first stream says where it starts.
  let lastId = null;

  function dispatch(block) {
    let id = null;
    const data = [];
    for (const line of block.split('\n')) {
      if (line.startsWith('id:')) id = Number(line.slice(3).trim());
      else if (line.startsWith('data:')) data.push(line.slice(5).replace(/^ /, ''));
    }
    if (data.length === 0) {
      // A bare id opens each stream: what came before it is history on the first connection.
      if (lastId === null && id !== null) lastId = id;
      return;
    }
    if (id !== null) {
      if (lastId !== null && id <= lastId) return;
      lastId = id;
    }
    let message;
    try {
      message = JSON.parse(data.join('\n'));
    } catch (e) {
      return;
    }
    for (const handler of handlers.get(message.event) || []) {
      try {
        handler({ event: message.event, payload: message.payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  async function readStream() {
    const headers = { 'X-Quillon-Token': token };
    if (lastId !== null) headers['Last-Event-ID'] = String(lastId);
    const response = await fetch('/events', { headers, cache: 'no-store' });
    if (!response.ok || !response.body) throw new Error('HTTP ' + response.status);
    const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
    let buffered = '';
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      buffered += value;
      let end;
      while ((end = buffered.indexOf('\n\n')) >= 0) {
        dispatch(buffered.slice(0, end));
        buffered = buffered.slice(end + 2);
      }
    }
  }

  // One stream per page, opened again a second after it drops.
  async function openStream() {
    if (streaming) return;
    streaming = true;
    for (;;) {
      try {
        await readStream();
      } catch (e) {
        // dropped or refused: try again below
      }
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
  }

  // Resolves to a function that removes the handler again.
  function listen(event, handler) {
    if (!handlers.has(event)) handlers.set(event, []);
    handlers.get(event).push(handler);
    openStream();
    return Promise.resolve(() => {
      const list = handlers.get(event) || [];
      const i = list.indexOf(handler);
      if (i >= 0) list.splice(i, 1);
    });
  }

  window.invoke = invoke;
  window.listen = listen;
})();
