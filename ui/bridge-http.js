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
  let source = null;

  function openStream() {
    if (source) return;
    source = new EventSource('/events?token=' + encodeURIComponent(token));
    source.onmessage = (message) => {
      let data;
      try {
        data = JSON.parse(message.data);
      } catch (e) {
        return;
      }
      for (const handler of handlers.get(data.event) || []) {
        try {
          handler({ event: data.event, payload: data.payload });
        } catch (e) {
          console.error(e);
        }
      }
    };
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
