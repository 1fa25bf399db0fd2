// SyncCore: the pure functions of the local message cache. Engine rules (owner key, cursor
// bootstrap, back-off, single flight, row conversion), cache rendering (messages, media,
// rooms, timeline merge, back-fill) and search helpers (tokens, snippets, display texts,
// dates, file-search rows). Nothing here touches the page, the host or storage, and no
// function changes its inputs; inputs may be any JSON value, numbers may come as text.
// In a page it publishes `SyncCore`; under Node it is the module's export.
(function (root, factory) {
  var api = factory();
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.SyncCore = api;
})(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  var BACKOFF_BASE_MS = 5000;
  var BACKOFF_CAP_MS = 60000;
  var SINGLE_FLIGHT_STALE_MS = 30000;

  function isNil(v) { return v === null || v === undefined; }
  function isBlank(v) { return isNil(v) || v === ''; }
  function has(obj, key) { return !!obj && typeof obj === 'object' && Object.prototype.hasOwnProperty.call(obj, key); }

  // Number of a JSON value; NaN for what is no number (booleans, objects, blank text).
  function toNumber(v) {
    if (typeof v === 'number') return v;
    if (typeof v === 'string' && v.trim() !== '') return Number(v);
    return NaN;
  }

  // ---- engine -------------------------------------------------------------------------

  function isValidId(v) {
    if (isBlank(v) || typeof v === 'boolean') return false;
    return isFinite(toNumber(v));
  }

  function buildOwnerKey(tenant, userIdx) {
    if (isBlank(userIdx)) return null;
    var user = toNumber(userIdx);
    if (!isFinite(user)) return null;
    var t = isNil(tenant) ? '' : String(tenant).trim();
    if (!t) return null;
    return t + ':' + String(user);
  }

  function resolveOwnerAction(stored, current) {
    if (isBlank(current)) return 'defer';
    if (isBlank(stored)) return 'adopt';
    return String(stored) === String(current) ? 'keep' : 'wipe';
  }

  function numericOrNull(v) {
    if (isBlank(v) || typeof v === 'boolean') return null;
    var n = toNumber(v);
    return isFinite(n) ? n : null;
  }

  function resolveBootstrap(serverMaxRev, storedRev) {
    var stored = numericOrNull(storedRev);
    if (stored !== null) return stored;
    var server = numericOrNull(serverMaxRev);
    if (server !== null) return server;
    throw new Error('server_max_rev 비정상: ' + String(serverMaxRev));
  }

  function backoffMs(failures) {
    var n = toNumber(failures);
    if (!isFinite(n) || n < 0) n = 0;
    return Math.min(BACKOFF_BASE_MS * Math.pow(2, n), BACKOFF_CAP_MS);
  }

  function shouldRun(now, mark) {
    if (isBlank(mark)) return true;
    var m = toNumber(mark);
    if (!isFinite(m)) return true;
    return toNumber(now) - m >= SINGLE_FLIGHT_STALE_MS;
  }

  function numberOrNull(v) {
    if (isNil(v)) return null;
    var n = toNumber(v);
    return isFinite(n) ? n : null;
  }

  function cacheRow(m, msgType, rev) {
    return {
      msg_idx: toNumber(m.msg_idx),
      ch_idx: toNumber(m.ch_idx),
      sender: !isNil(m.sender) ? m.sender : (isNil(m.user_idx) ? null : m.user_idx),
      name: m.name,
      user_rank: m.user_rank,
      user_position: m.user_position,
      msg: m.msg,
      msg_type: msgType,
      reg_date: m.reg_date,
      rev: rev,
      logo: m.logo,
      is_bot: numberOrNull(m.is_bot)
    };
  }

  function syncMessageToRow(m) {
    if (!m || typeof m !== 'object') return null;
    if (!isValidId(m.msg_idx) || !isValidId(m.ch_idx)) return null;
    var type = !isNil(m.msg_type) ? m.msg_type : (isNil(m.type) ? null : m.type);
    return cacheRow(m, type, numberOrNull(m.rev));
  }

  function wsMessageToRow(p) {
    if (!p || typeof p !== 'object') return null;
    if (p.type === 'READ_EVENT' || p.type === 'READ') return null;
    if (typeof p.msg_idx === 'boolean') return null;
    var msgIdx = toNumber(p.msg_idx);
    if (!isFinite(msgIdx) || msgIdx <= 0) return null;
    var room = !isNil(p.ch_idx) ? p.ch_idx : p.channel;
    if (typeof room === 'boolean' || !isFinite(toNumber(room))) return null;
    var m = {};
    for (var k in p) if (has(p, k)) m[k] = p[k];
    m.ch_idx = room;
    return cacheRow(m, isNil(p.type) ? null : p.type, null);
  }

  // ---- messages and files -------------------------------------------------------------

  function normalizeRenderType(type) {
    if (isBlank(type)) return 'text';
    if (type === 'delete') return 'deleted';
    return type;
  }

  function localMessageToRender(row) {
    if (!row || typeof row !== 'object' || isNil(row.msg_idx)) return null;
    return {
      msg_idx: toNumber(row.msg_idx),
      ch_idx: toNumber(row.ch_idx),
      sender: row.sender,
      name: row.name,
      user_rank: row.user_rank,
      user_position: row.user_position,
      msg: row.msg,
      type: normalizeRenderType(row.msg_type),
      reg_date: row.reg_date,
      logo: row.logo,
      is_bot: row.is_bot
    };
  }

  function mediaItem(f) {
    return {
      idx: f.idx, ch_idx: f.ch_idx, file_type: f.file_type, src: f.src, msg_idx: f.msg_idx,
      o_filename: f.o_filename, s_filename: f.s_filename, thumb: f.thumb, thumb_w: f.thumb_w, thumb_h: f.thumb_h
    };
  }

  function partitionLocalFiles(list) {
    var out = { images: [], video: [], audio: [], files: [] };
    if (!Array.isArray(list)) return out;
    var rows = list.filter(function (f) { return f && typeof f === 'object'; }).slice();
    rows.sort(function (a, b) {
      var d = toNumber(a.msg_idx) - toNumber(b.msg_idx);
      if (d) return d;
      return toNumber(a.idx) - toNumber(b.idx);
    });
    rows.forEach(function (f) {
      var t = typeof f.file_type === 'string' ? f.file_type : '';
      var item = mediaItem(f);
      if (t.indexOf('image/') === 0) out.images.push(item);
      else if (t.indexOf('video/') === 0) out.video.push(item);
      else if (t.indexOf('audio/') === 0) out.audio.push(item);
      else out.files.push(item);
    });
    return out;
  }

  function positive(v) {
    var n = toNumber(v);
    return isFinite(n) && n > 0 ? n : null;
  }

  function imageBubbleSource(f) {
    if (!f || typeof f !== 'object' || isBlank(f.src)) return null;
    var gif;
    if (!isBlank(f.file_type)) {
      gif = String(f.file_type).toLowerCase() === 'image/gif';
    } else {
      var name = [f.o_filename, f.s_filename, f.src].filter(function (x) { return !isBlank(x); })[0];
      gif = /\.gif($|[?&#])/i.test(String(name || ''));
    }
    var useThumb = !gif && !isBlank(f.thumb);
    var w = positive(f.thumb_w), h = positive(f.thumb_h);
    var sized = w !== null && h !== null;
    return {
      src: useThumb ? f.thumb : f.src,
      fallback: useThumb ? f.src : null,
      width: sized ? w : null,
      height: sized ? h : null
    };
  }

  function copy(obj) {
    var out = {};
    for (var k in obj) if (has(obj, k)) out[k] = obj[k];
    return out;
  }

  function mergeMessageLists(shown, cached) {
    var result = [];
    var byIdx = new Map();
    (Array.isArray(shown) ? shown : []).forEach(function (m) {
      if (!m || typeof m !== 'object' || isNil(m.msg_idx)) return;
      var key = toNumber(m.msg_idx);
      byIdx.set(key, result.length);
      result.push(m);
    });
    var changed = 0;
    (Array.isArray(cached) ? cached : []).forEach(function (m) {
      if (!m || typeof m !== 'object' || isNil(m.msg_idx)) return;
      var key = toNumber(m.msg_idx);
      if (byIdx.has(key)) {
        var at = byIdx.get(key);
        var cur = result[at];
        if (m.type === 'deleted' && cur.type !== 'deleted') {
          var tomb = copy(cur);
          tomb.type = 'deleted';
          result[at] = tomb;
          changed++;
        }
        return;
      }
      byIdx.set(key, result.length);
      result.push(m);
      changed++;
    });
    result.sort(function (a, b) { return toNumber(a.msg_idx) - toNumber(b.msg_idx); });
    return { list: result, changed: changed };
  }

  function needBackfill(found, wanted, done) {
    if (done) return false;
    return toNumber(found) < toNumber(wanted);
  }

  // ---- rooms --------------------------------------------------------------------------

  function channelRowToRender(row) {
    if (!row || typeof row !== 'object' || isNil(row.ch_idx)) return null;
    if (!isNil(row.raw)) {
      try {
        var parsed = typeof row.raw === 'string' ? JSON.parse(row.raw) : row.raw;
        if (parsed && typeof parsed === 'object' && !Array.isArray(parsed) && !isNil(parsed.ch_idx)) return parsed;
      } catch (e) { /* reduced object below */ }
    }
    return {
      ch_idx: toNumber(row.ch_idx), name: row.ch_nm, ch_nm: row.ch_nm, ch_type: row.ch_type,
      last_msg: row.last_msg, last_msg_date: row.last_msg_date, ch_users: []
    };
  }

  function channelsToRenderList(rows) {
    if (!Array.isArray(rows)) return [];
    return rows.map(channelRowToRender).filter(function (r) { return r !== null; });
  }

  function membersOf(room) {
    var users = room.ch_users;
    if (typeof users === 'string') {
      try { users = JSON.parse(users); } catch (e) { users = null; }
    }
    return Array.isArray(users) ? users : [];
  }

  function channelDisplayName(room, ownIdx) {
    if (!room || typeof room !== 'object') return '채널';
    var direct = room.ch_type === 'DM' || toNumber(room.sts_cd) === 9;
    if (direct && !isBlank(ownIdx)) {
      var members = membersOf(room);
      for (var i = 0; i < members.length; i++) {
        var u = members[i];
        if (u && !isBlank(u.user_nm) && String(u.user_idx) !== String(ownIdx)) return u.user_nm;
      }
    }
    var names = [room.name, room.ch_title, room.ch_name, room.ch_nm];
    for (var j = 0; j < names.length; j++) if (!isBlank(names[j])) return String(names[j]);
    return '채널';
  }

  // ---- search -------------------------------------------------------------------------

  function searchTokens(query) {
    if (isNil(query)) return [];
    return String(query).toLowerCase().replace(/["*]/g, ' ').split(/\s+/).filter(function (t) { return t !== ''; });
  }

  function buildSearchSnippet(text, query, options) {
    var opts = options || {};
    var before = isFinite(toNumber(opts.before)) ? toNumber(opts.before) : 20;
    var max = isFinite(toNumber(opts.max)) ? toNumber(opts.max) : 80;
    var src = isNil(text) ? '' : String(text);
    var lower = src.toLowerCase();
    var tokens = searchTokens(query);

    var first = -1;
    tokens.forEach(function (t) {
      var at = lower.indexOf(t);
      if (at >= 0 && (first < 0 || at < first)) first = at;
    });
    var start = 0;
    if (src.length > max && first > before) start = Math.min(first - before, src.length - max);
    var end = Math.min(start + max, src.length);
    var win = lower.slice(start, end);

    var hits = [];
    tokens.forEach(function (t) {
      var from = 0, at;
      while ((at = win.indexOf(t, from)) >= 0) {
        hits.push([at, at + t.length]);
        from = at + t.length;
      }
    });
    hits.sort(function (a, b) { return a[0] - b[0] || a[1] - b[1]; });
    var merged = [];
    hits.forEach(function (h) {
      var last = merged[merged.length - 1];
      if (last && h[0] <= last[1]) last[1] = Math.max(last[1], h[1]);
      else merged.push([h[0], h[1]]);
    });

    var segments = [];
    var pos = 0;
    merged.forEach(function (h) {
      if (h[0] > pos) segments.push({ text: src.slice(start + pos, start + h[0]), hit: false });
      segments.push({ text: src.slice(start + h[0], start + h[1]), hit: true });
      pos = h[1];
    });
    if (pos < end - start) segments.push({ text: src.slice(start + pos, end), hit: false });
    if (!segments.length) segments.push({ text: '', hit: false });
    return { segments: segments, head: start > 0, tail: end < src.length };
  }

  // The text a bot's Markdown answer shows, without its markup: code without its fences and
  // ticks, headings, list marks, rules and table bars gone, bold and italic marks dropped,
  // the lines joined by spaces.
  function markdownPlainText(text) {
    var t = isNil(text) ? '' : String(text);
    t = t.replace(/```\w*\n?([\s\S]*?)```/g, '$1').replace(/`([^`]+)`/g, '$1').replace(/<br\s*\/?>/gi, '\n');
    return t.split('\n').map(function (line) {
      if (/^(?:-{3,}|\*{3,}|_{3,})$/.test(line.trim())) return '';
      if (/^\s*\|?[\s:|-]*-[\s:|-]*\|?\s*$/.test(line) && line.indexOf('|') >= 0) return '';
      line = line.replace(/^#{1,3} /, '').replace(/^\s*[-*] /, '').replace(/^\s*\d+\. /, '');
      if (/^\|.*\|\s*$/.test(line.trim())) line = line.trim().slice(1, -1).split('|').map(function (c) { return c.trim(); }).join(' ');
      return line.replace(/\*\*\*(.+?)\*\*\*/g, '$1').replace(/\*\*(.+?)\*\*/g, '$1').replace(/\*(.+?)\*/g, '$1').trim();
    }).filter(function (line) { return line !== ''; }).join(' ');
  }

  function searchDisplayText(row, fileName) {
    if (!row || typeof row !== 'object') return '';
    var msg = isNil(row.msg) ? '' : String(row.msg);
    if (row.msg_type !== 'attach') return Number(row.is_bot) === 1 || row.is_bot === true ? markdownPlainText(msg) : msg;
    var name = isNil(fileName) ? '' : String(fileName);
    if (!name && msg) {
      try {
        var parsed = JSON.parse(msg);
        if (Array.isArray(parsed)) parsed = parsed[0];
        if (parsed && typeof parsed === 'object' && !isBlank(parsed.o_filename)) name = String(parsed.o_filename);
      } catch (e) { /* plain text */ }
    }
    return '[파일] ' + (name || msg);
  }


  function formatSearchDate(text, now) {
    if (typeof text !== 'string') return '';
    var m = /^(\d{4})-(\d{1,2})-(\d{1,2})[ T](\d{1,2}):(\d{1,2})/.exec(text);
    if (!m) return '';
    var y = Number(m[1]), mo = Number(m[2]), d = Number(m[3]), h = Number(m[4]), mi = Number(m[5]);
    var today = now instanceof Date ? now : (isNil(now) ? new Date() : new Date(now));
    if (y === today.getFullYear() && mo === today.getMonth() + 1 && d === today.getDate()) return String(h).padStart(2, '0') + ':' + String(mi).padStart(2, '0');
    if (y === today.getFullYear()) return mo + '월 ' + d + '일';
    return y + '.' + mo + '.' + d;
  }

  // ---- file search --------------------------------------------------------------------

  function fileSearchOk(status, body) {
    var s = toNumber(status);
    if (!isFinite(s) || s < 200 || s > 299) return false;
    return !!body && typeof body === 'object' && !Array.isArray(body) && body.result === 'success' && Array.isArray(body.files);
  }

  function fileSearchRowToItem(row) {
    if (!row || typeof row !== 'object') return null;
    if (typeof row.ch_idx === 'boolean') return null;
    var ch = toNumber(row.ch_idx);
    if (!isFinite(ch)) return null;
    var name = !isBlank(row.o_filename) ? String(row.o_filename) : (!isBlank(row.s_filename) ? String(row.s_filename) : '파일');
    return {
      ch_idx: ch,
      msg_idx: isNil(row.msg_idx) ? null : toNumber(row.msg_idx),
      filename: name,
      reg_date: isNil(row.reg_date) ? '' : String(row.reg_date),
      snippet: typeof row.snippet === 'string' && row.snippet !== '' ? row.snippet : null,
      thumb: !isBlank(row.thumb) ? String(row.thumb) : null
    };
  }

  function absolutizeFileUrl(url, base) {
    if (isNil(url)) return null;
    var u = String(url);
    if (isBlank(base)) return u;
    var b = String(base).replace(/\/+$/, '');
    if (u.indexOf(b + '/brim/') === 0) return u;
    if (u.indexOf('/brim/') === 0) return b + u;
    var at = u.indexOf('/brim/');
    if (at >= 0) return b + u.slice(at);
    return u;
  }

  var FILE_KINDS = {
    pdf: ['pdf'],
    doc: ['doc', 'docx', 'hwp', 'hwpx', 'odt', 'rtf'],
    xls: ['xls', 'xlsx', 'csv', 'ods'],
    ppt: ['ppt', 'pptx', 'odp'],
    img: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'heic', 'svg'],
    zip: ['zip', 'rar', '7z', 'tar', 'gz'],
    media: ['mp4', 'mov', 'avi', 'mkv', 'webm', 'mp3', 'wav', 'm4a', 'ogg']
  };
  var KIND_OF = {};
  Object.keys(FILE_KINDS).forEach(function (k) { FILE_KINDS[k].forEach(function (e) { KIND_OF[e] = k; }); });

  function fileIconKind(name) {
    var n = isNil(name) ? '' : String(name);
    var q = n.indexOf('?');
    if (q >= 0) n = n.slice(0, q);
    var dot = n.lastIndexOf('.');
    if (dot < 0 || dot === n.length - 1) return 'etc';
    var ext = n.slice(dot + 1).toLowerCase();
    return Object.prototype.hasOwnProperty.call(KIND_OF, ext) ? KIND_OF[ext] : 'etc';
  }

  function avatarPaletteIndex(name, size) {
    var s = toNumber(size);
    if (!isFinite(s) || s <= 0) return 0;
    var text = isNil(name) ? '' : String(name);
    var hash = 0;
    for (var i = 0; i < text.length; i++) hash = (Math.imul(31, hash) + text.charCodeAt(i)) >>> 0;
    return hash % Math.floor(s);
  }

  return {
    BACKOFF_BASE_MS: BACKOFF_BASE_MS,
    BACKOFF_CAP_MS: BACKOFF_CAP_MS,
    SINGLE_FLIGHT_STALE_MS: SINGLE_FLIGHT_STALE_MS,
    isValidId: isValidId,
    buildOwnerKey: buildOwnerKey,
    resolveOwnerAction: resolveOwnerAction,
    resolveBootstrap: resolveBootstrap,
    backoffMs: backoffMs,
    shouldRun: shouldRun,
    syncMessageToRow: syncMessageToRow,
    wsMessageToRow: wsMessageToRow,
    normalizeRenderType: normalizeRenderType,
    localMessageToRender: localMessageToRender,
    partitionLocalFiles: partitionLocalFiles,
    imageBubbleSource: imageBubbleSource,
    channelRowToRender: channelRowToRender,
    channelsToRenderList: channelsToRenderList,
    mergeMessageLists: mergeMessageLists,
    needBackfill: needBackfill,
    searchTokens: searchTokens,
    buildSearchSnippet: buildSearchSnippet,
    searchDisplayText: searchDisplayText,
    channelDisplayName: channelDisplayName,
    fileSearchOk: fileSearchOk,
    fileSearchRowToItem: fileSearchRowToItem,
    absolutizeFileUrl: absolutizeFileUrl,
    fileIconKind: fileIconKind,
    avatarPaletteIndex: avatarPaletteIndex,
    formatSearchDate: formatSearchDate
  };
});
