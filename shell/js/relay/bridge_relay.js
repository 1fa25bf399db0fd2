// The bridge relay: runs in the bridge's own script world, in top-level bridged documents
// only, and hands the page API's calls (events on the document, in the page's world) to the
// message handler, which exists in this world alone, and the answers back. Frames never get
// it, so nothing in a frame can post to the handler.
//
// A call is two events: its argument text, then "<id>\n<key>\n<command>"; its answer two
// more: the call's id, then the answer text as the string it is. A page holds a text with
// any character past Latin-1 at two bytes per character, and every copy on the way to the
// host costs by the byte: an argument text of some size goes on with the characters past
// ASCII written as \u escapes (it is JSON, where they can only sit in strings) when that
// makes it smaller, which leaves it ASCII and at one byte a character.
(function () {
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__host;
  if (!h) return;
  var enc = new TextEncoder(), dec = new TextDecoder();
  var hex = [48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 97, 98, 99, 100, 101, 102];
  function unit(out, o, u) {
    out[o] = 92; out[o + 1] = 117;
    out[o + 2] = hex[(u >> 12) & 15]; out[o + 3] = hex[(u >> 8) & 15]; out[o + 4] = hex[(u >> 4) & 15]; out[o + 5] = hex[u & 15];
    return o + 6;
  }
  function compact(text) {
    if (text.length < 1024) return text;
    // Each UTF-16 unit past ASCII becomes six ASCII characters.
    var past = text.replace(/[\x00-\x7f]+/g, '').length;
    if (past === 0 || 5 * past >= text.length) return text;
    var src = enc.encode(text), n = src.length, i, c;
    var out = new Uint8Array(text.length + 5 * past), o = 0, cp, run;
    for (i = 0; i < n;) {
      c = src[i];
      if (c < 0x80) {
        run = i + 1;
        while (run < n && src[run] < 0x80) run++;
        out.set(src.subarray(i, run), o);
        o += run - i;
        i = run;
        continue;
      }
      if (c >= 0xf0) { cp = ((c & 7) << 18) | ((src[i + 1] & 63) << 12) | ((src[i + 2] & 63) << 6) | (src[i + 3] & 63); i += 4; }
      else if (c >= 0xe0) { cp = ((c & 15) << 12) | ((src[i + 1] & 63) << 6) | (src[i + 2] & 63); i += 3; }
      else { cp = ((c & 31) << 6) | (src[i + 1] & 63); i += 2; }
      if (cp >= 0x10000) { o = unit(out, o, 0xd800 + ((cp - 0x10000) >> 10)); o = unit(out, o, 0xdc00 + ((cp - 0x10000) & 1023)); }
      else o = unit(out, o, cp);
    }
    return dec.decode(out);
  }
  var body = null;
  document.addEventListener('__bt_bridge_body', function (e) {
    body = typeof e.detail === 'string' ? e.detail : null;
  });
  document.addEventListener('__bt_bridge_call', function (e) {
    var d = e.detail, b = body;
    body = null;
    if (typeof d !== 'string' || b === null) return;
    var cut = d.indexOf('\n');
    var id = d.slice(0, cut);
    // The shell answers every call as the reply's error message: a reply of a text alone.
    h.postMessage(d.slice(cut + 1) + '\n' + compact(b)).then(null, function (e) {
      var text = e && e.message;
      if (typeof text !== 'string') return;
      document.dispatchEvent(new CustomEvent('__bt_bridge_reply_to', { detail: id }));
      document.dispatchEvent(new CustomEvent('__bt_bridge_reply', { detail: text }));
    });
  });
})();
