/*
 * Builds the JavaScript that takes over `fetch` and `XMLHttpRequest` for a given set of schemes,
 * by filling three placeholders in a fixed template. In the page, both wrappers resolve the URL
 * with `ownTarget`, and a foreign target goes to the captured original with its arguments
 * unchanged. For a listed scheme, methods other than GET and HEAD get the mark, with form and Blob
 * bodies first read into bytes. The XMLHttpRequest side spreads over several calls: `open` stores
 * a fresh state object that the later calls look up, and a `send` still reading a Blob compares it
 * to notice that the request was reopened or aborted meanwhile.
 */
#include "webview_shell/detail/body_script.hpp"

namespace webview_shell::detail {

namespace {

// Accepts lowercase letters only, so the caller has to fold case first: "app" passes, "App" fails
// at its first character. The narrow set is also what lets a name stand between single quotes in
// the script without escaping, since no quote, backslash or line break gets through.
bool scheme_name(std::string_view s) {
  // The loop below would run zero times for an empty name and accept it, which would put a bare
  // ':' into the scheme list.
  if (s.empty()) return false;
  for (char c : s) {
    // Plain range checks do not depend on the locale, and they reject the bytes of non-ASCII
    // characters whether `char` is signed or not: 0xC3 is either -61, below every range, or 195,
    // above them all.
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Everything the script calls once the page's scripts may have run was captured at its start:
// functions through `call` (Reflect.apply), accessors through their getters, dictionaries handed
// to the engine without a prototype. What the page can still replace (string and array methods,
// FormData iteration) only ever sees the page's own data, never the token, and every request
// goes to the URL that was checked.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  var W = window;
  if (!W.fetch || !W.Reflect || !W.XMLHttpRequest) return;
  var call = Reflect.apply, create = Object.create, describe = Object.getOwnPropertyDescriptor;
  var getter = function (proto, name) { var d = describe(proto, name); return d && d.get; };
  var Rq = W.Request, Hd = W.Headers, Fd = W.FormData, Bl = W.Blob, Fl = W.File, Ur = W.URL, Xr = W.XMLHttpRequest;
  var WM = W.WeakMap, St = W.Set, TErr = W.TypeError;
  var fetch0 = W.fetch;
  var setHas = St.prototype.has, wmGet = WM.prototype.get, wmSet = WM.prototype.set;
  var urlProtocol = getter(Ur.prototype, 'protocol'), urlHref = getter(Ur.prototype, 'href');
  var baseUri = getter(W.Node.prototype, 'baseURI');
  var rq = {};
  ['url', 'method', 'headers', 'signal', 'credentials', 'cache', 'redirect', 'referrer', 'referrerPolicy',
   'integrity', 'keepalive', 'mode'].forEach(function (k) { rq[k] = getter(Rq.prototype, k); });
  var rqArrayBuffer = Rq.prototype.arrayBuffer, blobArrayBuffer = Bl.prototype.arrayBuffer;
  var blobType = getter(Bl.prototype, 'type'), fileName = getter(Fl.prototype, 'name');
  var hdEntries = Hd.prototype.entries, hdHas = Hd.prototype.has, hdSet = Hd.prototype.set;
  var xOpen = Xr.prototype.open, xSend = Xr.prototype.send, xHeader = Xr.prototype.setRequestHeader;
  var xAbort = Xr.prototype.abort;
  var getRandom = W.crypto.getRandomValues, cryptoObj = W.crypto, U8 = W.Uint8Array;
  var TOKEN = '@TOKEN@', MARK = '@MARK@';
  var schemes = new St(@SCHEMES@);
  var xhrs = new WM();

  // The absolute URL when it is one of the program's schemes, else null.
  function ownTarget(url) {
    try {
      var u = new Ur(String(url), call(baseUri, W.document, []));
      return call(setHas, schemes, [call(urlProtocol, u, [])]) ? call(urlHref, u, []) : null;
    } catch (e) {
      return null;
    }
  }

  function bodyless(method) { return method === 'GET' || method === 'HEAD'; }

  // A FormData as multipart/form-data: its parts, in order, as one Blob and the content type
  // that names the boundary. (WebKit cannot read a FormData that holds a file as bytes itself.)
  function encodeForm(form) {
    var alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
    var noise = call(getRandom, cryptoObj, [new U8(16)]);
    var boundary = '----WebviewFormBoundary';
    for (var i = 0; i < 16; i++) boundary += alphabet.charAt(noise[i] % 62);
    var lines = function (s) { return String(s).replace(/\r\n|\r|\n/g, '\r\n'); };
    var escape = function (s) { return String(s).replace(/\n/g, '%0A').replace(/\r/g, '%0D').replace(/"/g, '%22'); };
    var parts = [];
    form.forEach(function (value, name) {
      var head = '--' + boundary + '\r\nContent-Disposition: form-data; name="' + escape(lines(name)) + '"';
      if (value instanceof Bl) {
        var type = call(blobType, value, []) || 'application/octet-stream';
        var file = value instanceof Fl ? call(fileName, value, []) : 'blob';
        parts.push(head + '; filename="' + escape(file) + '"\r\nContent-Type: ' + type + '\r\n\r\n', value, '\r\n');
      } else {
        parts.push(head + '\r\n\r\n' + lines(value) + '\r\n');
      }
    });
    parts.push('--' + boundary + '--\r\n');
    return {blob: new Bl(parts), type: 'multipart/form-data; boundary=' + boundary};
  }

  var INIT_KEYS = ['method', 'headers', 'body', 'referrer', 'referrerPolicy', 'mode', 'credentials', 'cache',
                   'redirect', 'integrity', 'keepalive', 'signal', 'duplex', 'priority', 'window'];

  async function ownFetch(target, input, init) {
    if (init !== undefined && init !== null && init.body instanceof Fd) {
      var form = encodeForm(init.body);
      var copy = {};
      INIT_KEYS.forEach(function (k) { if (init[k] !== undefined) copy[k] = init[k]; });
      var given = init.headers !== undefined ? init.headers : (input instanceof Rq ? call(rq.headers, input, []) : undefined);
      var headers = new Hd(given);
      if (!call(hdHas, headers, ['content-type'])) call(hdSet, headers, ['content-type', form.type]);
      copy.headers = headers;
      copy.body = await call(blobArrayBuffer, form.blob, []);
      init = copy;
    }
    var req = new Rq(input, init);
    var method = call(rq.method, req, []);
    if (bodyless(method)) return call(fetch0, W, [req]);
    var bytes;
    try {
      bytes = await call(rqArrayBuffer, req, []);
    } catch (e) {
      throw new TErr('the request body cannot be read: ' + (e && e.message));
    }
    var fields = create(null);
    var it = call(hdEntries, call(rq.headers, req, []), []);
    for (var step = it.next(); !step.done; step = it.next()) fields[step.value[0]] = step.value[1];
    fields[MARK] = TOKEN;
    var out = create(null);
    out.method = method;
    out.headers = fields;
    out.body = bytes;
    out.signal = call(rq.signal, req, []);
    out.credentials = call(rq.credentials, req, []);
    out.cache = call(rq.cache, req, []);
    out.redirect = call(rq.redirect, req, []);
    out.referrerPolicy = call(rq.referrerPolicy, req, []);
    out.integrity = call(rq.integrity, req, []);
    out.keepalive = call(rq.keepalive, req, []);
    var mode = call(rq.mode, req, []);
    if (mode !== 'navigate') out.mode = mode;
    var referrer = call(rq.referrer, req, []);
    if (referrer !== 'about:client') out.referrer = referrer;
    return call(fetch0, W, [target, out]);
  }

  W.fetch = function fetch(input, init) {
    var target;
    try {
      target = ownTarget(input instanceof Rq ? call(rq.url, input, []) : input);
    } catch (e) {
      target = null;
    }
    if (target === null) return call(fetch0, this, arguments);
    return ownFetch(target, input, init);
  };

  Xr.prototype.open = function open(method, url) {
    var target = ownTarget(url);
    var state = {own: target !== null, method: String(method).toUpperCase(), async: arguments.length < 3 || !!arguments[2],
                 typed: false, aborted: false};
    call(wmSet, xhrs, [this, state]);
    if (target === null) return call(xOpen, this, arguments);
    return call(xOpen, this, arguments.length < 3 ? [method, target] : [method, target, arguments[2], arguments[3], arguments[4]]);
  };

  Xr.prototype.setRequestHeader = function setRequestHeader(name, value) {
    var state = call(wmGet, xhrs, [this]);
    if (state && String(name).toLowerCase() === 'content-type') state.typed = true;
    return call(xHeader, this, arguments);
  };

  Xr.prototype.abort = function abort() {
    var state = call(wmGet, xhrs, [this]);
    if (state) state.aborted = true;
    return call(xAbort, this, arguments);
  };

  Xr.prototype.send = function send(body) {
    var xhr = this, state = call(wmGet, xhrs, [this]);
    if (!state || !state.own || bodyless(state.method)) return call(xSend, this, arguments);
    var isForm = body instanceof Fd, isBlob = !isForm && body instanceof Bl;
    if (!isForm && !isBlob) {
      call(xHeader, this, [MARK, TOKEN]);
      return call(xSend, this, arguments);
    }
    // A synchronous request cannot wait for the bytes: it goes unmarked and fails.
    if (!state.async) return call(xSend, this, arguments);
    var form = isForm ? encodeForm(body) : null;
    var blob = isForm ? form.blob : body;
    var type = isForm ? form.type : call(blobType, body, []);
    call(blobArrayBuffer, blob, []).then(function (bytes) {
      if (call(wmGet, xhrs, [xhr]) !== state || state.aborted) return;
      if (!state.typed && type) call(xHeader, xhr, ['Content-Type', type]);
      call(xHeader, xhr, [MARK, TOKEN]);
      call(xSend, xhr, [bytes]);
    }, function () {
      if (call(wmGet, xhrs, [xhr]) !== state || state.aborted) return;
      call(xSend, xhr, [body]);  // unmarked: fails as a network error
    });
  };
})();
)JS";

// Replaces the first occurrence only and leaves `s` as it was when `what` is absent, without
// reporting it. Each placeholder must therefore stand exactly once in the template; a renamed or
// repeated one would reach the page as literal text.
void replace(std::string& s, std::string_view what, std::string_view with) {
  auto at = s.find(what);
  if (at != std::string::npos) s.replace(at, what.size(), with);
}

}  // namespace

// The token is inserted between single quotes without escaping or a check, so the caller must pass
// characters that need neither, such as hexadecimal digits. For the schemes {"App", "my_app"} the
// list becomes ['app:']: the first name is lowercased, the second is dropped for its underscore.
std::string body_script(const std::string& token, const std::set<std::string>& schemes) {
  std::string list = "[";
  // Taken by value because the elements of a set are const and the name is changed below. "App"
  // and "app" both end up in the list as the same entry, which the script's Set folds into one.
  for (auto s : schemes) {
    for (char& c : s) {
      // The script compares with the `protocol` of a parsed URL, which is always lowercase, so an
      // entry that kept a capital would never match. For 'P' the offset from 'A' is 15, and 'a' +
      // 15 is 'p'.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Has to follow the lowercasing, or names with capitals would be dropped here. A refused name
    // is skipped silently, and requests to it then pass through the wrappers as foreign ones.
    if (!scheme_name(s)) continue;
    // The length tells whether an entry was written yet, as "[" alone is 1. Counting loop rounds
    // instead would put a comma first whenever the first name was skipped.
    if (list.size() > 1) list += ", ";
    list += "'" + s + ":'";
  }
  // With no usable scheme this gives "[]", still a valid argument for the Set; `ownTarget` then
  // returns null for every URL and all requests take the original functions.
  list += "]";
  // The template is a constant shared by all calls, so each call fills in its own copy.
  std::string out(kScript);
  // Every search starts again at the beginning and so also runs over text inserted before it. That
  // is harmless as long as no inserted value contains a later placeholder, which hexadecimal
  // digits cannot.
  replace(out, "@TOKEN@", token);
  replace(out, "@MARK@", kBodyMarkHeader);
  // Unlike the other two, this placeholder has no quotes around it in the template, because its
  // replacement is a whole array literal that brings its own.
  replace(out, "@SCHEMES@", list);
  return out;
}

}  // namespace webview_shell::detail
