// The search overlay of the main window's pages: one field searches the messages of the
// local cache and the tenant server's file search at once, as the user types. Hits come in
// two sections (messages, then files); a hit opens its room window. Publishes `BtSearch`.
// Every text from the cache or the server is inserted as text, never as markup. The pages
// that load this script link its style sheet, css/search-ui.css.
(function () {
  'use strict';

  var TAG = '[BtSearch]';
  var OPEN_FLAG = 'bt_open_search';
  var DEBOUNCE_MS = 300;
  var FIRST_PAGE = 8;
  var NEXT_PAGE = { msg: 50, file: 30 };
  var P = window.BtPage, SERVICE_PALETTE = P.SERVICE_PALETTE, el = P.el, errText = P.errText, loginUser = P.loginUser;
  var MORE_LABEL = { msg: '메시지 더보기', file: '자료 더보기' };
  var SVG_NS = 'http://www.w3.org/2000/svg';

  var ICONS = {
    back: 'M15 18l-6-6 6-6',
    search: 'M11 4a7 7 0 1 1 0 14a7 7 0 0 1 0-14zM21 21l-5-5',
    clear: 'M6 6l12 12M18 6L6 18',
    doc: 'M6 2h9l5 5v15H6zM14 2v6h6',
    img: 'M3 5h18v14H3zM3 16l5-5 4 4 3-3 6 6',
    media: 'M8 5v14l11-7z',
    zip: 'M6 2h12v20H6zM11 4h2M11 8h2M11 12h2'
  };

  function icon(name, size) {
    var svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('width', String(size || 18));
    svg.setAttribute('height', String(size || 18));
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('fill', 'none');
    svg.setAttribute('stroke', 'currentColor');
    svg.setAttribute('stroke-width', '2');
    svg.setAttribute('stroke-linecap', 'round');
    svg.setAttribute('stroke-linejoin', 'round');
    var path = document.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', ICONS[name]);
    svg.appendChild(path);
    return svg;
  }


  function available() {
    return !!(window.SyncCore && window.HostAPI && window.HostAPI.inShell() &&
      typeof window.HostAPI.invoke === 'function' && typeof window.HostAPI.httpGet === 'function');
  }

  // ---- state -----------------------------------------------------------------------------
  var ui = null;
  var isOpen = false;
  var query = '';
  var debounce = null;
  var roomNames = new Map();
  var sections = {
    msg: { gen: 0, shown: 0, loading: false, more: false },
    file: { gen: 0, shown: 0, loading: false, more: false }
  };

  function build() {
    if (ui) return ui;
    var root = el('div');
    root.id = 'btSearchOverlay';

    var head = el('div', 'btm-search-head');
    var back = el('button', 'btm-search-back');
    back.type = 'button';
    back.setAttribute('aria-label', '검색 닫기');
    back.appendChild(icon('back', 22));
    var field = el('div', 'btm-search-field');
    var ico = el('span', 'btm-sf-ico');
    ico.appendChild(icon('search', 16));
    var input = el('input');
    input.type = 'search';
    input.placeholder = '메시지·자료 검색';
    input.setAttribute('autocomplete', 'off');
    var clear = el('button', 'btm-sf-clear');
    clear.type = 'button';
    clear.setAttribute('aria-label', '지우기');
    clear.appendChild(icon('clear', 14));
    field.appendChild(ico);
    field.appendChild(input);
    field.appendChild(clear);
    head.appendChild(back);
    head.appendChild(field);

    var body = el('div', 'btm-search-body');
    var hint = el('div', 'btm-search-hint');
    hint.appendChild(icon('search', 44));
    hint.appendChild(el('div', '', '메시지와 자료를 한 번에 검색합니다'));
    var empty = el('div', 'btm-search-empty');
    empty.appendChild(icon('search', 44));
    var emptyText = el('div');
    empty.appendChild(emptyText);
    body.appendChild(hint);
    body.appendChild(empty);

    var parts = { root: root, input: input, clear: clear, hint: hint, empty: empty, emptyText: emptyText };
    ['msg', 'file'].forEach(function (kind) {
      var sec = el('section', 'btm-sec');
      sec.setAttribute('data-kind', kind);
      var sh = el('div', 'btm-sec-head');
      sh.appendChild(el('span', '', kind === 'msg' ? '메시지' : '자료'));
      var cnt = el('span', 'btm-sec-cnt');
      sh.appendChild(cnt);
      var sk = el('div', 'btm-sk');
      for (var i = 0; i < 3; i++) {
        var row = el('div', 'btm-sk-row');
        row.appendChild(el('div', 'btm-sk-av'));
        var lines = el('div', 'btm-sk-lines');
        var a = el('div', 'btm-sk-line'); a.style.width = '45%';
        var b = el('div', 'btm-sk-line'); b.style.width = '85%';
        lines.appendChild(a);
        lines.appendChild(b);
        row.appendChild(lines);
        sk.appendChild(row);
      }
      var list = el('ul', 'btm-search-list');
      var more = el('button', 'btm-sec-more', MORE_LABEL[kind]);
      more.type = 'button';
      more.addEventListener('click', function () {
        if (!sections[kind].loading && query) (kind === 'msg' ? searchMessages : searchFiles)(true);
      });
      sec.appendChild(sh);
      sec.appendChild(sk);
      sec.appendChild(list);
      sec.appendChild(more);
      body.appendChild(sec);
      parts[kind] = { sec: sec, cnt: cnt, sk: sk, list: list, more: more };
    });
    var foot = el('div', 'btm-search-foot');
    foot.appendChild(el('div', '', '메시지는 로컬에 동기화된 범위만 검색됩니다'));
    foot.appendChild(el('div', '', '문서 내용 검색은 PDF·오피스·텍스트 파일 지원 (HWP는 파일명만)'));
    body.appendChild(foot);
    parts.foot = foot;

    root.appendChild(head);
    root.appendChild(body);
    document.body.appendChild(root);

    input.addEventListener('input', function () {
      clear.classList.toggle('show', input.value !== '');
      if (debounce) clearTimeout(debounce);
      debounce = setTimeout(function () { debounce = null; search(input.value); }, DEBOUNCE_MS);
    });
    clear.addEventListener('click', function () {
      input.value = '';
      clear.classList.remove('show');
      if (debounce) clearTimeout(debounce);
      debounce = null;
      search('');
      input.focus();
    });
    back.addEventListener('click', close);
    document.addEventListener('keydown', function (e) {
      if (isOpen && (e.key === 'Escape' || e.key === 'Esc')) close();
    });
    ui = parts;
    return ui;
  }

  // ---- guard and room names --------------------------------------------------------------

  // Runs `work` when the cache may be read for the signed-in owner; else answers `none`.
  async function guarded(work, none) {
    var owner = window.BrimtalkSyncOwner;
    if (owner && typeof owner.ensure === 'function') {
      var action;
      try { action = await owner.ensure(); } catch (e) { return none; }
      if (action === 'defer') return none;
    }
    return work();
  }

  function ownUserIdx() {
    var idx = loginUser().user_idx;
    return idx === undefined ? null : idx;
  }

  async function refreshRoomNames() {
    var rows;
    var owner = window.BrimtalkSyncOwner;
    if (owner && typeof owner.ensure === 'function') {
      var action;
      try { action = await owner.ensure(); } catch (e) { action = 'defer'; }
      if (action === 'defer') { roomNames = new Map(); return; }
    }
    try {
      rows = await window.HostAPI.invoke('sync_get_channels');
    } catch (e) {
      return;
    }
    var own = ownUserIdx();
    var map = new Map();
    window.SyncCore.channelsToRenderList(rows).forEach(function (room) {
      map.set(Number(room.ch_idx), window.SyncCore.channelDisplayName(room, own));
    });
    roomNames = map;
  }

  function roomName(ch) {
    var n = roomNames.get(Number(ch));
    return n ? n : '방 ' + ch;
  }

  // ---- sections --------------------------------------------------------------------------

  function startLoading(kind, next) {
    var s = sections[kind], p = ui[kind];
    s.loading = true;
    if (next) {
      p.more.disabled = true;
      p.more.textContent = '불러오는 중…';
      return;
    }
    s.shown = 0;
    s.more = false;
    p.list.textContent = '';
    p.cnt.textContent = '';
    p.sec.classList.add('show');
    p.sk.classList.add('show');
    p.more.classList.remove('show');
    ui.empty.classList.remove('show');
    ui.foot.classList.remove('show');
  }

  function endLoading(kind) {
    var s = sections[kind], p = ui[kind];
    s.loading = false;
    p.sk.classList.remove('show');
    p.more.disabled = false;
    p.more.textContent = MORE_LABEL[kind];
  }

  function resetSection(kind) {
    var s = sections[kind], p = ui[kind];
    s.shown = 0;
    s.more = false;
    s.loading = false;
    p.list.textContent = '';
    p.cnt.textContent = '';
    p.sk.classList.remove('show');
    p.more.classList.remove('show');
    p.more.disabled = false;
    p.more.textContent = MORE_LABEL[kind];
    p.sec.classList.remove('show');
  }

  function overall() {
    if (!query || sections.msg.loading || sections.file.loading) {
      ui.empty.classList.remove('show');
      ui.foot.classList.remove('show');
      return;
    }
    if (!sections.msg.shown && !sections.file.shown) {
      ui.emptyText.textContent = "'" + query + "' 검색 결과가 없습니다";
      ui.empty.classList.add('show');
      ui.foot.classList.remove('show');
    } else {
      ui.empty.classList.remove('show');
      ui.foot.classList.add('show');
    }
  }

  function showPage(kind, next, items, answered, pageSize) {
    var s = sections[kind], p = ui[kind];
    endLoading(kind);
    if (!next) p.list.textContent = '';
    items.forEach(function (item) { p.list.appendChild(kind === 'msg' ? messageRow(item) : fileRow(item)); });
    s.shown = next ? s.shown + items.length : items.length;
    // The hits are a list to choose from, named by what they are.
    if (p.list.childElementCount) {
      p.list.setAttribute('role', 'listbox');
      p.list.setAttribute('aria-label', kind === 'msg' ? '메시지 검색 결과' : '파일 검색 결과');
    } else {
      p.list.removeAttribute('role');
    }
    s.more = answered === pageSize;
    p.more.classList.toggle('show', s.more);
    p.cnt.textContent = s.shown ? String(s.shown) + (s.more ? '+' : '') : '';
    p.sec.classList.toggle('show', s.shown > 0);
    overall();
  }

  function failed(kind, next, e) {
    endLoading(kind);
    if (next) ui[kind].more.classList.add('show');
    else showPage(kind, false, [], 0, FIRST_PAGE);
    console.warn(kind === 'msg' ? TAG + ' 메시지 검색 실패:' : TAG + ' 자료 검색 실패:', errText(e));
    overall();
  }

  // ---- rows ------------------------------------------------------------------------------

  function snippet(parent, textValue, size) {
    drawSnippet(parent, window.SyncCore.buildSearchSnippet(textValue, query, { max: size }));
  }

  function drawSnippet(parent, s) {
    if (s.head) parent.appendChild(document.createTextNode('…'));
    s.segments.forEach(function (seg) {
      if (seg.hit) parent.appendChild(el('mark', '', seg.text));
      else parent.appendChild(document.createTextNode(seg.text));
    });
    if (s.tail) parent.appendChild(document.createTextNode('…'));
  }

  function openRoom(ch) {
    Promise.resolve().then(function () { return window.HostAPI.openChatWindow(ch); })
      .catch(function (e) { console.warn(TAG, '방 열기 실패:', errText(e)); });
  }

  // A hit opens its room on a click, and on Enter once it has the focus; it is named with what
  // it shows (who or which file, the room, the date and the words found), Up and Down walk the
  // hits.
  function opensRoom(li, ch) {
    li.tabIndex = 0;
    li.setAttribute('role', 'option');
    li.setAttribute('aria-selected', 'false');
    var said = ['.btm-sr-title', '.btm-sr-room', '.btm-sr-date', '.btm-sr-body'].map(function (sel) {
      var part = li.querySelector(sel);
      return part ? part.textContent.trim() : '';
    });
    li.setAttribute('aria-label', said.filter(function (t) { return t; }).join(', '));
    li.addEventListener('click', function () { openRoom(ch); });
    li.addEventListener('keydown', function (e) {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        var next = e.key === 'ArrowDown' ? li.nextElementSibling : li.previousElementSibling;
        if (next) { e.preventDefault(); next.focus(); }
        return;
      }
      if (e.key !== 'Enter') return;
      e.preventDefault();
      openRoom(ch);
    });
  }

  function topLine(main, title, room, date, markTitle) {
    var top = el('div', 'btm-sr-top');
    var t = el('span', 'btm-sr-title');
    if (markTitle) snippet(t, title, 300); else t.textContent = title;
    top.appendChild(t);
    top.appendChild(el('span', 'btm-sr-room', room));
    top.appendChild(el('span', 'btm-sr-date', date));
    main.appendChild(top);
  }

  function messageRow(item) {
    var li = el('li');
    var name = String(item.sender || '');
    var trimmed = name.trim();
    var av = el('div', 'btm-sr-av', trimmed ? Array.from(trimmed)[0] : '?');
    av.style.background = SERVICE_PALETTE[window.SyncCore.avatarPaletteIndex(name, SERVICE_PALETTE.length)];
    li.appendChild(av);
    var main = el('div', 'btm-sr-main');
    topLine(main, name || '(알 수 없음)', item.room, item.date, false);
    var body = el('div', 'btm-sr-body');
    drawSnippet(body, item.snippet);
    main.appendChild(body);
    li.appendChild(main);
    opensRoom(li, item.ch_idx);
    return li;
  }

  function fileIcon(kind) {
    var box = el('div', 'btm-sr-fico btm-ft-' + kind);
    box.appendChild(icon(kind === 'img' ? 'img' : kind === 'media' ? 'media' : kind === 'zip' ? 'zip' : 'doc', 20));
    return box;
  }

  function fileRow(item) {
    var li = el('li');
    var kind = window.SyncCore.fileIconKind(item.filename);
    var iconBox = fileIcon(kind);
    if (item.thumb) {
      var img = el('img', 'btm-sr-thumb');
      img.loading = 'lazy';
      img.alt = '';
      img.addEventListener('error', function () {
        if (img.parentNode) img.parentNode.replaceChild(iconBox, img);
      });
      img.src = window.SyncCore.absolutizeFileUrl(item.thumb, tenantServer());
      li.appendChild(img);
    } else {
      li.appendChild(iconBox);
    }
    var main = el('div', 'btm-sr-main');
    topLine(main, item.filename, roomName(item.ch_idx), window.SyncCore.formatSearchDate(item.reg_date), true);
    if (item.snippet) {
      var body = el('div', 'btm-sr-body');
      snippet(body, item.snippet, 400);
      main.appendChild(body);
    }
    li.appendChild(main);
    opensRoom(li, item.ch_idx);
    return li;
  }

  // ---- searches --------------------------------------------------------------------------

  var tenantServer = P.tenantServer;

  async function searchMessages(next) {
    var s = sections.msg;
    var gen = ++s.gen;
    var q = query;
    var size = next ? NEXT_PAGE.msg : FIRST_PAGE;
    var offset = next ? s.shown : 0;
    startLoading('msg', next);
    try {
      var rows = await guarded(function () {
        return window.HostAPI.invoke('sync_search_messages', { keyword: q, limit: size, offset: offset });
      }, []);
      rows = Array.isArray(rows) ? rows : [];
      if (gen !== s.gen || q !== query) return;
      var names = new Map();
      var attach = rows.filter(function (r) { return r && r.msg_type === 'attach'; }).map(function (r) { return Number(r.msg_idx); });
      if (attach.length) {
        var files = [];
        try { files = await window.HostAPI.invoke('sync_get_files', { msgIdxList: attach }); } catch (e) { files = []; }
        (Array.isArray(files) ? files : []).forEach(function (f) {
          var k = Number(f && f.msg_idx);
          if (f && f.o_filename && !names.has(k)) names.set(k, String(f.o_filename));
        });
      }
      var items = rows.filter(function (r) { return r && typeof r === 'object'; }).map(function (r) {
        return {
          ch_idx: Number(r.ch_idx),
          room: roomName(r.ch_idx),
          sender: r.name == null ? '' : String(r.name),
          date: window.SyncCore.formatSearchDate(r.reg_date),
          snippet: window.SyncCore.buildSearchSnippet(window.SyncCore.searchDisplayText(r, names.get(Number(r.msg_idx))), q, { before: 20, max: 80 })
        };
      });
      if (gen !== s.gen || q !== query) return;
      showPage('msg', next, items, rows.length, size);
    } catch (e) {
      if (gen !== s.gen || q !== query) return;
      failed('msg', next, e);
    }
  }

  async function searchFiles(next) {
    var s = sections.file;
    var gen = ++s.gen;
    var q = query;
    var size = next ? NEXT_PAGE.file : FIRST_PAGE;
    var offset = next ? s.shown : 0;
    startLoading('file', next);
    var base = tenantServer();
    if (!base) {
      endLoading('file');
      showPage('file', false, [], 0, FIRST_PAGE);
      return;
    }
    try {
      var url = base + '/brim/chat/search/files?q=' + encodeURIComponent(q) + '&limit=' + size + '&offset=' + offset;
      var res = await window.HostAPI.httpGet(url);
      if (gen !== s.gen || q !== query) return;
      var body = res ? res.data : null;
      if (!window.SyncCore.fileSearchOk(res && res.status, body)) {
        throw new Error('자료 검색 응답 비정상 (HTTP ' + (res ? res.status : undefined) + ')');
      }
      var items = body.files.map(window.SyncCore.fileSearchRowToItem).filter(function (x) { return x !== null; });
      showPage('file', next, items, body.files.length, size);
    } catch (e) {
      if (gen !== s.gen || q !== query) return;
      failed('file', next, e);
    }
  }

  function search(textValue) {
    if (!ui) return;
    query = String(textValue == null ? '' : textValue).trim();
    if (!query) {
      sections.msg.gen++;
      sections.file.gen++;
      resetSection('msg');
      resetSection('file');
      ui.hint.classList.remove('hide');
      overall();
      return;
    }
    ui.hint.classList.add('hide');
    searchMessages(false);
    searchFiles(false);
  }

  // ---- open and close --------------------------------------------------------------------

  function open() {
    if (!available()) {
      try { window.sessionStorage.setItem(OPEN_FLAG, '1'); } catch (e) { /* ignored */ }
      window.location.href = './i_channel.html';
      return;
    }
    build();
    isOpen = true;
    ui.root.classList.add('open');
    refreshRoomNames().catch(function () {});
    try { ui.input.focus(); } catch (e) { /* ignored */ }
  }

  function close() {
    if (!isOpen || !ui) return;
    isOpen = false;
    sections.msg.gen++;
    sections.file.gen++;
    if (debounce) clearTimeout(debounce);
    debounce = null;
    ui.root.classList.remove('open');
    ui.input.value = '';
    ui.clear.classList.remove('show');
    query = '';
    resetSection('msg');
    resetSection('file');
    ui.empty.classList.remove('show');
    ui.foot.classList.remove('show');
    ui.hint.classList.remove('hide');
  }

  window.BtSearch = {
    isOpen: function () { return isOpen; },
    open: open,
    close: close,
    available: available
  };

  var onLoad = function () {
    var flag = null;
    try { flag = window.sessionStorage.getItem(OPEN_FLAG); } catch (e) { flag = null; }
    if (flag === '1') {
      try { window.sessionStorage.removeItem(OPEN_FLAG); } catch (e) { /* ignored */ }
      if (available()) open();
    }
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', onLoad);
  else onLoad();
})();
