// The mail page: folders, the paged message list with selection and deletion, and the
// `mail-new` listener; the account and its settings form are BtMailSettings' (mail_settings.js,
// loaded before this file), the message view and reply BtMailView's (mail_view.js, after it).
// All mail work goes through host commands; a mail's text only ever enters the page as
// text (its HTML is read in an inert document), so nothing of a mail runs or loads.
(function () {
  'use strict';

  var PAGE_SIZES = [20, 30, 50, 100];
  var DEFAULT_PAGE_SIZE = 30;
  var GRADIENTS = [
    'linear-gradient(135deg,#818cf8,#6366f1)', 'linear-gradient(135deg,#c084fc,#8b5cf6)',
    'linear-gradient(135deg,#f472b6,#ec4899)', 'linear-gradient(135deg,#fb923c,#f59e0b)',
    'linear-gradient(135deg,#34d399,#10b981)', 'linear-gradient(135deg,#22d3ee,#0ea5e9)',
    'linear-gradient(135deg,#facc15,#eab308)', 'linear-gradient(135deg,#f87171,#ef4444)'
  ];

  var currentFolder = 'INBOX';
  var pageItems = [];
  var folders = [];
  var foldersListed = false;  // `folders` is the server's list, not the stand-in
  var pageSize = DEFAULT_PAGE_SIZE;
  var page = 1;
  var pageChangeRunning = false;
  var selection = new Set();
  var deletionRunning = false;
  var folderTitles = { INBOX: '받은편지함' };
  var drawnKey = '';  // the folder, page and page size the list's rows show
  var loads = 0;      // loads asked for; only the latest one draws

  // ---- storage (errors count as no value) ------------------------------------------------
  var lsGet = window.BtPage.lsGet, lsSet = window.BtPage.lsSet;
  var pad2 = window.BtPage.pad2, $id = window.BtPage.$id, str = window.BtPage.str, errText = window.BtPage.errText;
  var inform = window.BtPage.inform, confirm = window.BtPage.confirm;

  // The account: its owner, whether it is configured, the settings form and its status line.
  var S = window.BtMailSettings, invoke = S.invoke;

  // ---- formats ---------------------------------------------------------------------------

  function formatMailDate(text) {
    if (!text) return '';
    var d = new Date(text);
    if (isNaN(d.getTime())) return String(text);
    var now = new Date();
    if (d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate())
      return pad2(d.getHours()) + ':' + pad2(d.getMinutes());
    if (d.getFullYear() === now.getFullYear()) return (d.getMonth() + 1) + '월 ' + d.getDate() + '일';
    return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
  }

  // The initial of a sender: of its name, before any "<address>".
  function senderInitial(text) {
    var t = str(text).trim(), lt = t.indexOf('<');
    return window.BtPage.initialOf(lt > 0 ? t.slice(0, lt) : t);
  }

  function gradientOf(text) {
    var s = str(text);
    var h = 0;
    for (var i = 0; i < s.length; i++) h = (h * 31 + s.charCodeAt(i)) | 0;
    return GRADIENTS[Math.abs(h) % 8];
  }

  // ---- views -----------------------------------------------------------------------------
  function showView(name) {
    ['list', 'detail', 'settings'].forEach(function (v) {
      var el = $id('mw-view-' + v);
      if (el) el.classList.toggle('active', v === name);
    });
  }

  function setTitle(text) { var t = $id('mw-title'); if (t) t.textContent = text; }

  function folderTitle(name) {
    if (Object.prototype.hasOwnProperty.call(folderTitles, name)) return folderTitles[name];
    for (var i = 0; i < folders.length; i++) if (folders[i].name === name && folders[i].displayName) return folders[i].displayName;
    return '메일';
  }

  function showSettings() { setTitle('계정 설정'); showView('settings'); }

  function showInbox() {
    if (!S.configured()) { showSettings(); return; }
    var from = $id('mw-view-detail');
    var back = from && from.classList.contains('active') && window.BtMailView ? window.BtMailView.current() : null;
    setTitle(folderTitle(currentFolder));
    showView('list');
    if (back !== null) focusRow(back);
  }

  function openCompose() {
    var api = window.HostAPI;
    if (api && typeof api.openMailComposeWindow === 'function') return api.openMailComposeWindow();
    return undefined;
  }

  // A plain new mail leaves an empty draft: it replaces any reply draft nobody took (so the
  // window never opens with someone else's reply), and reaches a compose window that is
  // already open.
  function showCompose() {
    lsSet('mail_compose_draft', JSON.stringify({ kind: 'new', ts: Date.now() }));
    return openCompose();
  }

  // ---- account ---------------------------------------------------------------------------
  // A saved account shows its inbox.
  function saveMailSettings(event) {
    return S.save(event).then(function (saved) {
      if (!saved) return undefined;
      currentFolder = 'INBOX';
      return loadFolders().then(function () {
        setTitle(folderTitle(currentFolder));
        showView('list');
        return loadCurrentFolder();
      });
    });
  }

  // ---- folders ---------------------------------------------------------------------------
  function folderIcon(name) {
    var n = str(name).toLowerCase();
    if (n === 'inbox') return '📥';
    if (n.indexOf('sent') >= 0) return '📤';
    if (n.indexOf('draft') >= 0) return '📝';
    if (n.indexOf('trash') >= 0 || n.indexOf('deleted') >= 0) return '🗑';
    if (n.indexOf('junk') >= 0 || n.indexOf('spam') >= 0) return '!';
    if (n.indexOf('archive') >= 0) return '▣';
    return '📁';
  }

  function loadFolders() {
    return invoke('mail_list_folders', { ownerUserId: S.owner(), includeStatus: true }).then(function (list) {
      foldersListed = Array.isArray(list) && list.length > 0;
      renderFolders(Array.isArray(list) ? list : []);
    }, function () {
      foldersListed = false;
      renderFolders([]);
    });
  }

  function renderFolders(list) {
    if (!list.length) list = [{ name: 'INBOX', displayName: '받은편지함', unread: 0, total: 0, selectable: true }];
    folders = list;
    var box = $id('mw-folders');
    if (!box) return;
    box.textContent = '';
    list.forEach(function (f) {
      if (f.selectable === false) return;
      var name = str(f.name);
      var title = str(f.displayName) || name;
      folderTitles[name] = title;
      var item = document.createElement('button');
      item.type = 'button';
      item.className = 'mw-folder' + (name === currentFolder ? ' active' : '');
      item.setAttribute('data-folder', name);
      item.title = title;
      var icon = document.createElement('span');
      icon.className = 'mw-folder-icon';
      icon.textContent = f.trash === true ? '🗑' : folderIcon(name);
      var label = document.createElement('span');
      label.className = 'mw-folder-name';
      label.textContent = title;
      var count = document.createElement('span');
      count.className = 'mw-folder-count';
      var unread = Number(f.unread) || 0;
      count.textContent = String(unread);
      count.hidden = unread <= 0;
      item.appendChild(icon);
      item.appendChild(label);
      item.appendChild(count);
      item.addEventListener('click', function () { selectFolder(name); });
      box.appendChild(item);
    });
  }

  function folderItem(name) {
    var all = document.querySelectorAll('.mw-folder');
    for (var i = 0; i < all.length; i++) if (all[i].getAttribute('data-folder') === name) return all[i];
    return null;
  }

  function setFolderUnread(name, n) {
    n = Number(n) || 0;
    for (var i = 0; i < folders.length; i++) if (folders[i].name === name) folders[i].unread = Math.max(0, n);
    var item = folderItem(name);
    var count = item && item.querySelector('.mw-folder-count');
    if (!count) return;
    count.textContent = n > 99 ? '99+' : String(n);
    count.hidden = n <= 0;
  }

  function updateFolderCountFromPage() {
    var unseen = pageItems.filter(function (m) { return !m.seen; }).length;
    setFolderUnread(currentFolder, unseen);
  }

  // ---- totals and paging -----------------------------------------------------------------
  function folderTotal() {
    for (var i = 0; i < folders.length; i++) {
      if (folders[i].name === currentFolder && Number(folders[i].total) > 0) return Number(folders[i].total);
    }
    return pageItems.length;
  }

  function pageCount() { return Math.max(1, Math.ceil(folderTotal() / pageSize)); }

  function loadCurrentFolder() {
    if (!S.configured()) return Promise.resolve();
    var total = folderTotal();
    page = Math.min(Math.max(1, page), pageCount());
    var args = { ownerUserId: S.owner(), folder: currentFolder, limit: pageSize };
    if (page > 1 && total > 0) args.beforeSeq = total - (page - 1) * pageSize + 1;
    showView('list');
    var list = $id('mw-list');
    // The same page again (new mail, "새로고침"): its rows stay, and take a focus or a click,
    // until the new page is there. Another folder or page starts from an empty list.
    var key = currentFolder + '\n' + page + '\n' + pageSize;
    var again = key === drawnKey && list.childElementCount > 0;
    list.setAttribute('aria-busy', 'true');
    if (!again) {
      $id('mw-loading').hidden = false;
      $id('mw-empty').hidden = true;
      list.textContent = '';
      var pager = $id('mw-pagination');
      pager.hidden = true;
      pager.textContent = '';
      $id('mw-list-head').hidden = true;
      $id('mw-select-bar').classList.remove('active');
      list.removeAttribute('role');
    }
    setTitle(folderTitle(currentFolder));
    var asked = ++loads;
    return invoke('mail_fetch_inbox', args).then(function (items) {
      if (asked !== loads) return;
      pageItems = Array.isArray(items) ? items : [];
      drawnKey = key;
      renderMailList(pageItems);
      updateFolderCountFromPage();
    }, function (e) {
      if (asked !== loads) return;
      drawnKey = '';
      list.textContent = '';
      list.removeAttribute('role');
      $id('mw-list-head').hidden = true;
      $id('mw-empty-text').textContent = errText(e);
      $id('mw-empty').hidden = false;
    }).then(function () {
      if (asked !== loads) return;
      list.removeAttribute('aria-busy');
      $id('mw-loading').hidden = true;
    });
  }

  function goMailPage(p) {
    if (!S.configured() || pageChangeRunning) return Promise.resolve();
    var target = Number(p);
    if (isNaN(target)) target = 1;
    target = Math.min(Math.max(1, Math.floor(target)), pageCount());
    if (target === page && pageItems.length) return Promise.resolve();
    page = target;
    selection.clear();
    updateSelectionBar();
    pageChangeRunning = true;
    return loadCurrentFolder().then(function () { pageChangeRunning = false; }, function () { pageChangeRunning = false; });
  }

  function changeMailPageSize(v) {
    var n = v === '' || v === null || v === undefined ? DEFAULT_PAGE_SIZE : Number(v);
    pageSize = PAGE_SIZES.indexOf(n) >= 0 ? n : DEFAULT_PAGE_SIZE;
    lsSet('mail_page_size', String(pageSize));
    var sel = $id('mw-page-size');
    if (sel) sel.value = String(pageSize);
    page = 1;
    if (S.configured()) return loadCurrentFolder();
    return Promise.resolve();
  }

  function selectFolder(name) {
    currentFolder = str(name);
    page = 1;
    selection.clear();
    updateSelectionBar();
    Array.prototype.forEach.call(document.querySelectorAll('.mw-folder'), function (el) {
      el.classList.toggle('active', el.getAttribute('data-folder') === currentFolder);
    });
    setTitle(folderTitle(currentFolder));
    showView('list');
    return loadCurrentFolder();
  }

  function pagerButton(label, target, title, disabled, active) {
    var b = document.createElement('button');
    b.type = 'button';
    b.className = 'mw-page-btn' + (active ? ' active' : '');
    b.textContent = label;
    b.title = title;
    b.disabled = !!disabled;
    b.setAttribute('data-page', String(target));
    b.addEventListener('click', function () { goMailPage(target); });
    return b;
  }

  function renderMailPager() {
    var pager = $id('mw-pagination');
    var total = folderTotal();
    var pages = Math.max(1, Math.ceil(total / pageSize));
    var p = Math.min(Math.max(1, page), pages);
    pager.textContent = '';
    if (total <= pageSize && pages <= 1) { pager.hidden = true; return; }
    pager.hidden = false;
    var first = Math.max(1, p - 4);
    var last = Math.min(pages, first + 9);
    first = Math.max(1, last - 9);
    pager.appendChild(pagerButton('<<', 1, '맨앞', p === 1));
    pager.appendChild(pagerButton('-10', Math.max(1, p - 10), '10페이지 이전', p === 1));
    pager.appendChild(pagerButton('<', p - 1, '이전', p === 1));
    for (var n = first; n <= last; n++) pager.appendChild(pagerButton(String(n), n, n + '페이지', false, n === p));
    pager.appendChild(pagerButton('>', p + 1, '다음', p === pages));
    pager.appendChild(pagerButton('+10', Math.min(pages, p + 10), '10페이지 다음', p === pages));
    pager.appendChild(pagerButton('>>', pages, '끝', p === pages));
    var summary = document.createElement('span');
    summary.className = 'mw-page-summary';
    summary.textContent = p + ' / ' + pages;
    pager.appendChild(summary);
  }

  // ---- list and selection ----------------------------------------------------------------
  function span(cls, text) {
    var s = document.createElement('span');
    s.className = cls;
    s.textContent = text;
    return s;
  }

  // One row of the list: a row of the grid that holds a box to tick, the sender, the subject
  // with its preview and the date, named with what it shows (a reader says it on focus). A row
  // that is there already is filled again in place, so a focus or a click on it outlives a
  // reload of the list.
  function rowName(m, sender) {
    var parts = [sender, str(m.subject) || '(제목 없음)', formatMailDate(m.date)];
    if (!m.seen) parts.push('안읽음');
    if (m.hasAttachments === true) parts.push('첨부');
    return parts.filter(function (t) { return t; }).join(', ');
  }
  function newRow(seq) {
    var row = document.createElement('div');
    row.setAttribute('role', 'row');
    row.setAttribute('data-seq', seq);
    row.tabIndex = 0;
    var cell = document.createElement('label');
    cell.className = 'mw-row-check';
    cell.setAttribute('role', 'gridcell');
    cell.title = '선택';
    var box = document.createElement('input');
    box.type = 'checkbox';
    box.setAttribute('data-seq', seq);
    box.setAttribute('aria-label', '선택');
    box.addEventListener('change', function () {
      if (box.checked) selection.add(seq); else selection.delete(seq);
      row.setAttribute('aria-selected', String(box.checked));
      updateSelectionBar();
    });
    cell.appendChild(box);
    cell.addEventListener('click', function (e) { e.stopPropagation(); });
    var avatar = span('mw-list-avatar', '');
    avatar.setAttribute('aria-hidden', 'true');
    var from = span('mw-from', '');
    var wrap = document.createElement('span');
    wrap.className = 'mw-subject-wrap';
    wrap.appendChild(span('mw-subject', ''));
    wrap.appendChild(span('mw-preview', ''));
    var date = span('mw-date', '');
    [from, wrap, date].forEach(function (c) { c.setAttribute('role', 'gridcell'); });
    row.appendChild(cell);
    row.appendChild(avatar);
    row.appendChild(from);
    row.appendChild(wrap);
    row.appendChild(date);
    row.addEventListener('click', function () { window.BtMailView.open(Number(seq)); });
    return row;
  }
  function setText(node, text) { if (node.textContent !== text) node.textContent = text; }
  function fillRow(row, m) {
    var seq = String(m.seq);
    var sender = str(m.from) || '(보낸 사람 없음)';
    row.className = 'mw-row' + (m.seen ? '' : ' unread');
    var box = row.querySelector('.mw-row-check input');
    box.checked = selection.has(seq);
    row.setAttribute('aria-selected', String(box.checked));
    row.setAttribute('aria-label', rowName(m, sender));
    var avatar = row.querySelector('.mw-list-avatar');
    setText(avatar, senderInitial(m.from));
    avatar.style.background = gradientOf(m.from);
    setText(row.querySelector('.mw-from'), sender);
    setText(row.querySelector('.mw-subject'), str(m.subject) || '(제목 없음)');
    setText(row.querySelector('.mw-preview'), str(m.preview));
    setText(row.querySelector('.mw-date'), formatMailDate(m.date));
  }

  function renderMailList(items) {
    var list = $id('mw-list');
    var shown = new Set(items.map(function (m) { return String(m.seq); }));
    Array.from(selection).forEach(function (s) { if (!shown.has(s)) selection.delete(s); });
    var old = {};
    Array.prototype.forEach.call(list.querySelectorAll('.mw-row'), function (r) { old[r.getAttribute('data-seq')] = r; });
    var focusedSeq = list.contains(document.activeElement) ? str(document.activeElement.closest('.mw-row') &&
      document.activeElement.closest('.mw-row').getAttribute('data-seq')) : '';
    if (!items.length) {
      list.textContent = '';
      list.removeAttribute('role');
      $id('mw-empty-text').textContent = '표시할 메일이 없습니다.';
      $id('mw-empty').hidden = false;
      $id('mw-list-head').hidden = true;
      updateSelectionBar();
      renderMailPager();
      return;
    }
    $id('mw-empty').hidden = true;
    $id('mw-list-head').hidden = false;
    list.setAttribute('role', 'grid');
    list.setAttribute('aria-label', '메일 목록');
    list.setAttribute('aria-multiselectable', 'true');
    var at = list.firstElementChild;
    items.forEach(function (m) {
      var seq = String(m.seq);
      var row = Object.prototype.hasOwnProperty.call(old, seq) ? old[seq] : newRow(seq);
      delete old[seq];
      fillRow(row, m);
      if (row !== at) list.insertBefore(row, at); else at = at.nextElementSibling;
    });
    Object.keys(old).forEach(function (k) { old[k].remove(); });
    // A focused row that left the list hands the focus to the list's first row.
    if (focusedSeq && !list.contains(document.activeElement) && list.firstElementChild) list.firstElementChild.focus();
    updateSelectionBar();
    renderMailPager();
  }

  // The rows from the keyboard: Enter on a row opens it, Space ticks it, Up and Down move between
  // rows (from a row or its box).
  function onListKey(e) {
    var row = e.target && e.target.closest ? e.target.closest('.mw-row') : null;
    if (!row) return;
    if (e.key === 'Enter' && e.target === row) {
      e.preventDefault();
      window.BtMailView.open(Number(row.getAttribute('data-seq')));
    } else if (e.key === ' ' && e.target === row) {
      // Space ticks the row, as its box does.
      e.preventDefault();
      row.querySelector('.mw-row-check input').click();
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      var next = e.key === 'ArrowDown' ? row.nextElementSibling : row.previousElementSibling;
      if (!next) return;
      e.preventDefault();
      next.focus();
    }
  }

  // Back from a message, the focus returns to its row.
  function focusRow(seq) {
    var rows = document.querySelectorAll('#mw-list .mw-row');
    for (var i = 0; i < rows.length; i++) if (rows[i].getAttribute('data-seq') === String(seq)) { rows[i].focus(); return; }
  }

  function pageBoxes() { return Array.prototype.slice.call(document.querySelectorAll('#mw-list input[type=checkbox]')); }

  function updateSelectionBar() {
    var boxes = pageBoxes();
    boxes.forEach(function (b) { var r = b.closest('.mw-row'); if (r) r.setAttribute('aria-selected', String(b.checked)); });
    var all = $id('mw-list-select-all');
    if (all) {
      var chosen = boxes.filter(function (b) { return selection.has(b.getAttribute('data-seq')); }).length;
      all.checked = boxes.length > 0 && chosen === boxes.length;
      all.indeterminate = chosen > 0 && chosen < boxes.length;
    }
    var bar = $id('mw-select-bar');
    if (bar) bar.classList.toggle('active', selection.size > 0);
    var count = $id('mw-select-count');
    if (count) count.textContent = String(selection.size);
    var del = $id('mw-select-delete-btn');
    if (del) del.disabled = selection.size === 0 || deletionRunning;
  }

  function clearMailSelection() {
    selection.clear();
    pageBoxes().forEach(function (b) { b.checked = false; });
    updateSelectionBar();
  }

  function toggleSelectAllMails(on) {
    pageBoxes().forEach(function (b) {
      b.checked = !!on;
      var seq = b.getAttribute('data-seq');
      if (on) selection.add(seq); else selection.delete(seq);
    });
    updateSelectionBar();
  }

  function filterList() {
    var q = str($id('mw-search') && $id('mw-search').value).trim().toLowerCase();
    if (!q) { renderMailList(pageItems); return; }
    renderMailList(pageItems.filter(function (m) {
      return [m.from, m.subject, m.preview].some(function (v) { return str(v).toLowerCase().indexOf(q) >= 0; });
    }));
  }

  function pageItem(seq) {
    for (var i = 0; i < pageItems.length; i++) if (Number(pageItems[i].seq) === Number(seq)) return pageItems[i];
    return null;
  }

  // ---- deletion --------------------------------------------------------------------------
  function deleteSelectedMails() {
    if (deletionRunning) return Promise.resolve();
    var seqs = Array.from(selection).map(Number).filter(function (n) { return !isNaN(n) && n > 0; });
    if (!seqs.length) return Promise.resolve();
    // The folder list says which folder the host takes for the trash (a localised name too);
    // there, and in an account without one, deletion is for good and the user is told so.
    var here = folders.filter(function (f) { return f.name === currentFolder; })[0];
    var lower = currentFolder.toLowerCase();
    var inTrash = here && typeof here.trash === 'boolean' ? here.trash
      : lower.indexOf('trash') >= 0 || lower.indexOf('deleted') >= 0;
    var noTrash = foldersListed && !folders.some(function (f) { return f.trash === true; });
    var permanent = inTrash || noTrash;
    var question = permanent
      ? '선택한 ' + seqs.length + '개 메일을 영구 삭제하시겠습니까?\n휴지통에서 삭제하면 복구할 수 없습니다.'
      : '선택한 ' + seqs.length + '개 메일을 휴지통으로 이동하시겠습니까?';
    return confirm(question).then(function (yes) { if (yes) return deleteMails(seqs, permanent); });
  }
  function deleteMails(seqs, permanent) {
    deletionRunning = true;
    updateSelectionBar();
    var request = { ownerUserId: S.owner(), folder: currentFolder, seqs: seqs };
    if (permanent) request.permanent = true;
    var uids = seqs.map(function (s) { var it = pageItem(s); return it && typeof it.uid === 'number' ? it.uid : null; });
    if (uids.every(function (u) { return u !== null; })) request.uids = uids;
    return invoke('mail_delete', { request: request }).then(function (answer) {
      selection.clear();
      return loadFolders().then(function () {
        page = Math.min(page, Math.max(1, Math.ceil(folderTotal() / pageSize)));
        return loadCurrentFolder();
      }).then(function () {
        var a = answer || {};
        if (a.permanentlyDeleted === true) console.log('[mail] ' + seqs.length + '개를 영구 삭제했습니다.');
        else if (a.movedTo) console.log('[mail] ' + seqs.length + '개를 휴지통(' + a.movedTo + ')으로 이동했습니다.');
        else console.log('[mail] ' + seqs.length + '개를 삭제했습니다.');
      });
    }, function (e) {
      inform('', '삭제 실패: ' + errText(e), 'error');
    }).then(function () {
      deletionRunning = false;
      updateSelectionBar();
    });
  }

  // ---- mail-new --------------------------------------------------------------------------
  function onMailNew(e) {
    var p = (e && e.payload) || {};
    if (p.ownerUserId !== undefined && p.ownerUserId !== null && String(p.ownerUserId) !== S.owner()) return;
    var folder = p.folder ? String(p.folder) : 'INBOX';
    var unread = typeof p.unread === 'number' ? p.unread
      : typeof p.unread === 'string' && p.unread.trim() !== '' ? Number(p.unread) : NaN;
    if (isFinite(unread)) setFolderUnread(folder, unread);
    if (!S.configured()) return;
    if (p.folder === currentFolder || (!p.folder && currentFolder === 'INBOX')) {
      loadFolders();
      var list = $id('mw-view-list');
      if (list && list.classList.contains('active')) loadCurrentFolder();
    }
  }

  function listenMailNew() {
    return Promise.resolve().then(function () { return window.HostAPI.listen('mail-new', onMailNew); }).catch(function () {});
  }

  // ---- start-up --------------------------------------------------------------------------
  function initMailPage() {
    var stored = Number(lsGet('mail_page_size') || DEFAULT_PAGE_SIZE);
    pageSize = PAGE_SIZES.indexOf(stored) >= 0 ? stored : DEFAULT_PAGE_SIZE;
    var sel = $id('mw-page-size');
    if (sel) sel.value = String(pageSize);
    S.init();
    return S.load().then(function (ok) {
      if (!ok) { showSettings(); return undefined; }
      S.startWatcher();
      return loadFolders().then(function () { return loadCurrentFolder(); });
    });
  }

  function start() {
    listenMailNew();
    var list = $id('mw-list');
    if (list) list.addEventListener('keydown', onListKey);
    window.BtPage.closeOnEscape();
    Promise.resolve().then(initMailPage).catch(function (e) { S.setStatus(errText(e), false); });
  }

  window.changeMailPageSize = changeMailPageSize;
  window.selectFolder = selectFolder;
  window.showSettings = showSettings;
  window.showInbox = showInbox;
  window.showCompose = showCompose;
  window.saveMailSettings = saveMailSettings;
  window.testMailConnection = S.test;
  window.loadCurrentFolder = loadCurrentFolder;
  window.loadInbox = loadCurrentFolder;
  window.goMailPage = goMailPage;
  window.filterList = filterList;
  window.clearMailSelection = clearMailSelection;
  window.toggleSelectAllMails = toggleSelectAllMails;
  window.deleteSelectedMails = deleteSelectedMails;

  // What the message view (mail_view.js, loaded after this file) takes from the list.
  window.BtMail = {
    folder: function () { return currentFolder; }, pageItem: pageItem,
    listChanged: function () { renderMailList(pageItems); updateFolderCountFromPage(); },
    setTitle: setTitle, showView: showView, openCompose: openCompose,
    formatMailDate: formatMailDate, senderInitial: senderInitial, gradientOf: gradientOf
  };

  if (window.jQuery) window.jQuery(start);
  else if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
