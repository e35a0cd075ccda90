// Page URLs for files on disk that the back end wrote or ships (preview
// pictures in the temp folder, icons in the resource folder). The desktop app
// serves them on its own scheme; quillon-headless on a route that wants the
// session token in the query, since an <img> cannot send a header.

function sessionToken() {
  const fromUrl = new URLSearchParams(window.location.search).get('token');
  return fromUrl || sessionStorage.getItem('quillon-token') || '';
}

// Each segment escaped on its own, so "#", "?" and "%" in a name stay part of the path.
function encodedPath(path) {
  let p = String(path || '').replace(/\\/g, '/');
  if (!p.startsWith('/')) p = '/' + p;
  return p.split('/').map(encodeURIComponent).join('/');
}

export function localFileUrl(path) {
  if (window.__quillonNative) return 'quillon-file://local' + encodedPath(path);
  return '/local-file' + encodedPath(path) + '?token=' + encodeURIComponent(sessionToken());
}

// `url` with one more query value, whether or not it already has a query.
export function withQuery(url, key, value) {
  return url + (url.includes('?') ? '&' : '?') + key + '=' + encodeURIComponent(value);
}
