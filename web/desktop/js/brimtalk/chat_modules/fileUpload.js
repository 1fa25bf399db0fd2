// ChatFileUpload: sending files from the room window (the picker, files dropped from other
// programs through the shell's drag events, pasted pictures), the upload with its progress
// overlay, the failure placeholder with its retry, and the buttons of file bubbles (save as,
// open, open folder).
//
// An upload counts only when the server answered 2xx with a message that has a numeric
// `msg_idx`; anything else leaves the retry placeholder and relays nothing.
(function () {
  'use strict';

  var BtRoom = window.BtRoom;
  var U = window.ChatUtils;
  var kept = {};  // placeholder id -> { files, ch }

  var P = window.BtPage, str = P.str, errText = P.errText, $id = P.$id;
  var me = P.me;

  // The room of an upload: the page parameter, the page's own query, the loaded room, or ''.
  function currentChannelId() {
    var p = window.params && typeof window.params.get === 'function' ? window.params.get('ch_idx') : null;
    if (p) return str(p);
    var q = null;
    try { q = new URLSearchParams(window.location.search).get('ch_idx'); } catch (e) { q = null; }
    if (q) return str(q);
    if (BtRoom.info && BtRoom.info.ch_idx !== undefined && BtRoom.info.ch_idx !== null) return str(BtRoom.info.ch_idx);
    return str(BtRoom.idx);
  }

  function fields(ch) {
    var u = me();
    var out = {};
    ['user_idx', 'user_nm', 'user_id', 'user_position', 'user_rank', 'user_img'].forEach(function (k) { out[k] = str(u[k]); });
    out.channel = str(ch);
    out.reg_date = U.getTodayString();
    out.msg = '파일을 전송하였습니다';
    return out;
  }

  // A picked or pasted File, or an entry already read ({name, data}), as {name, data}.
  function readEntry(f) {
    if (f && (Array.isArray(f.data) || ArrayBuffer.isView(f.data))) return Promise.resolve({ name: str(f.name), data: f.data });
    var read = typeof f.arrayBuffer === 'function' ? f.arrayBuffer() : new Promise(function (resolve, reject) {
      var r = new FileReader();
      r.onload = function () { resolve(r.result); };
      r.onerror = function () { reject(r.error); };
      r.readAsArrayBuffer(f);
    });
    return read.then(function (buf) { return { name: str(f.name), data: new Uint8Array(buf) }; });
  }

  function request(entries, ch) {
    var url = window.BtPage.tenantServer() + '/brim/chat/file/upload';
    return { url: url, headers: {}, files: entries, fields: fields(ch) };
  }

  // The host's multipart upload; the body parsed as JSON, else its text.
  function hostFileUpload(url, form, headers) {
    return window.HostAPI.invoke('file_upload', { request: { url: url, headers: headers || {}, files: form.files, fields: form.fields } })
      .then(function (res) { return parse(res && res.body); });
  }
  function parse(text) { try { return JSON.parse(text); } catch (e) { return text; } }

  // Uploads (HostAPI adds the sign-in headers) and checks the answer: resolves with the
  // stored message, rejects otherwise.
  function send(req) {
    return window.HostAPI.uploadFile(req).then(function (res) {
      var body = parse(res && res.body);
      var status = res && res.status;
      var d = body && typeof body === 'object' ? body.data : null;
      if (!P.accepted({ status: status, data: body }) ||
          !d || typeof d !== 'object' || d.msg_idx === '' || d.msg_idx === null || !isFinite(Number(d.msg_idx))) {
        throw new Error('업로드 거절 (' + status + ')');
      }
      return d;
    });
  }

  function attachmentMessage(d, localFiles) {
    var u = me();
    var m = {};
    Object.keys(d).forEach(function (k) { m[k] = d[k]; });
    m.name = u.user_nm; m.logo = u.user_img; m.sender = u.user_idx;
    m.user_rank = u.user_rank; m.user_position = u.user_position; m.type = 'attach';
    if (localFiles) m.localFiles = localFiles;
    return m;
  }

  // Relays the stored message and draws it here at once; the relay's echo is dropped as a
  // duplicate by the timeline.
  function deliver(d, ch, localFiles) {
    var m = attachmentMessage(d, localFiles);
    window.HostAPI.invoke('brimtalk_send_msg', { chIdx: Number(ch), payload: m })
      .catch(function (e) { console.error('send_msg(attach) 실패:', errText(e)); });
    var copy = JSON.parse(JSON.stringify(m));
    delete copy.localFiles;
    if (copy.channel === undefined || copy.channel === null) copy.channel = Number(ch);
    window.ChatMessage.eventbus_callback(null, { body: { gubun: 'attach', data: copy } });
    U.chatScroll();
  }

  // ---- progress overlay -------------------------------------------------------------------------
  function overlay() {
    var o = $id('fup_progress');
    if (o) return o;
    o = P.el('div', 'fup-progress');
    o.id = 'fup_progress';
    o.style.display = 'none';
    o.innerHTML = '<div class="fup-box"><div class="ds-spinner fup-spinner"></div>' +
      '<div class="fup-bar"><div class="fup-bar-fill"></div></div><div class="fup-percent">0%</div>' +
      '<div class="fup-text">파일 전송 중...</div></div>';
    document.body.appendChild(o);
    return o;
  }
  function setBar(pct) {
    var o = overlay();
    o.querySelector('.fup-bar-fill').style.width = pct + '%';
    o.querySelector('.fup-percent').textContent = pct + '%';
  }
  function showOverlay() {
    var o = overlay();
    setBar(0);
    o.style.opacity = '1';
    o.style.display = 'flex';
  }
  function hideOverlay() {
    var o = overlay();
    o.style.display = 'none';
    o.style.opacity = '1';
    setBar(0);
  }
  function settleOverlay(okay) {
    setBar(okay ? 100 : 0);
    setTimeout(function () {
      var o = overlay();
      o.style.transition = 'opacity 200ms';
      o.style.opacity = '0';
      setTimeout(hideOverlay, 200);
    }, 500);
  }

  // ---- failure placeholder ------------------------------------------------------------------------
  // The status line under a placeholder: "전송 실패 · 다시 보내기" with a button that dismisses
  // the placeholder, or "전송 중" while a retry runs. It stays on one line.
  function statusLine(kind) {
    var line = P.el('div', 'msg-status-indicator ' + kind);
    if (kind === 'failed') {
      line.appendChild(document.createTextNode('전송 실패 · '));
      var b = P.el('button', 'file-retry-btn', '다시 보내기');
      b.type = 'button';
      line.appendChild(b);
      var x = P.el('button', 'file-dismiss-btn', '×');
      x.type = 'button';
      x.title = '닫기';
      x.setAttribute('aria-label', '보내지 못한 파일 닫기');
      line.appendChild(x);
    } else {
      line.textContent = '전송 중';
    }
    return line;
  }
  // A failed upload keeps its placeholder until it is sent or dismissed: a whole redraw of the
  // timeline (reconnect, cache refresh, trim) puts every kept placeholder back at the end.
  function placeholder(entries, ch) {
    var id = 'temp_file_' + Date.now();
    while (kept[id]) id += '_';
    var u = me();
    var rec = { msg_idx: id, type: 'text', sender: u.user_idx, name: u.user_nm, reg_date: U.getTodayString(),
      msg: '📎 ' + entries.map(function (f) { return f.name; }).join(', ') };
    var t = document.createElement('template');
    t.innerHTML = window.ChatMessage.createMessageItems(rec, u.user_idx);
    var li = t.content.firstElementChild;
    li.classList.add('upload-failed');
    (li.querySelector('.media-body') || li).appendChild(statusLine('failed'));
    kept[id] = { files: entries, ch: ch, li: li };
    var box = document.querySelector('.chatappend');
    if (!box) return;
    U.dropEmptyPlaceholder(box);
    box.appendChild(li);
    U.chatScroll();
  }
  function restorePlaceholders() {
    var box = document.querySelector('.chatappend');
    if (!box) return;
    var back = Object.keys(kept).map(function (id) { return kept[id].li; })
      .filter(function (li) { return li && li.parentNode !== box; });
    if (!back.length) return;
    U.dropEmptyPlaceholder(box);
    back.forEach(function (li) { box.appendChild(li); });
  }
  function dismiss(li) {
    var id = li && li.id ? li.id.slice('ch_msg_'.length) : '';
    if (!kept[id]) return;
    delete kept[id];
    li.remove();
  }

  function retry(li) {
    var id = li && li.id ? li.id.slice('ch_msg_'.length) : '';
    var k = kept[id];
    if (!k || !k.files || !k.files.length || !str(k.ch)) return Promise.resolve();
    var line = li.querySelector('.msg-status-indicator');
    var sending = statusLine('sending');
    if (line) line.replaceWith(sending);
    return send(request(k.files, k.ch)).then(function (d) {
      delete kept[id];
      li.remove();
      deliver(d, k.ch);
    }, function (e) {
      console.error('업로드 실패:', errText(e));
      sending.replaceWith(statusLine('failed'));
    });
  }

  // ---- the three ways in ----------------------------------------------------------------------------
  function upload(entries, ch, failText, localFiles) {
    return send(request(entries, ch)).then(function (d) {
      settleOverlay(true);
      deliver(d, ch, localFiles);
    }, function (e) {
      console.error(failText, errText(e));
      settleOverlay(false);
      placeholder(entries, ch);
    });
  }

  // The picker: opened by the 📎 button; its change uploads every chosen file.
  function picker() { return $id('chat-file-input') || $id('input-file'); }
  function onChangeFile(input) {
    var inp = input && input.files ? input : picker();
    if (!inp) return Promise.resolve();
    if (!inp.files || !inp.files.length) {
      if (!input || !input.files) inp.click();
      return Promise.resolve();
    }
    var chosen = Array.prototype.slice.call(inp.files);
    var ch = currentChannelId();
    showOverlay();
    return Promise.all(chosen.map(readEntry)).then(function (entries) {
      inp.value = '';
      return upload(entries, ch, '파일 업로드 실패:', []);
    }).catch(function (e) { console.error('파일 업로드 실패:', errText(e)); settleOverlay(false); });
  }

  function handleDroppedFiles(files) {
    var list = Array.prototype.slice.call(files || []);
    if (!list.length) return Promise.resolve();
    showOverlay();
    var ch = currentChannelId();
    if (!ch) {
      console.error('업로드 실패: 채널 정보가 없습니다.');
      hideOverlay();
      return Promise.resolve();
    }
    return Promise.all(list.map(readEntry)).then(function (entries) {
      return upload(entries, ch, '업로드 실패:');
    }).catch(function (e) { console.error('업로드 실패:', errText(e)); settleOverlay(false); });
  }

  // Drops: the shell's drag events with the paths of files from other programs.
  function dropOverlay() {
    var o = $id('dropOverlay');
    if (o) return o;
    o = P.el('div', 'drop-overlay');
    o.id = 'dropOverlay';
    o.style.display = 'none';
    o.appendChild(P.el('div', 'drop-overlay__text', '파일을 여기에 놓으세요'));
    document.body.appendChild(o);
    return o;
  }
  function inside(pos) {
    if (!pos || typeof pos.x !== 'number' || typeof pos.y !== 'number') return true;
    var region = $id('content') || document.body;
    var r = region.getBoundingClientRect();
    return pos.x >= r.left && pos.x <= r.right && pos.y >= r.top && pos.y <= r.bottom;
  }
  function baseName(path, i) {
    var p = str(path).replace(/[\\/]+$/, '');
    var name = p.slice(Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\')) + 1);
    return name || 'file_' + i;
  }
  // Every drop ends the drag: the overlay goes whatever the drop carries and wherever it lands.
  function onDrop(p) {
    hideDropOverlay();
    var paths = p && Array.isArray(p.paths) ? p.paths : [];
    if (!paths.length) return Promise.resolve();
    if (!inside(p.position)) return Promise.resolve();
    var read = [];
    return paths.reduce(function (chain, path, i) {
      return chain.then(function () {
        return window.HostAPI.invoke('read_file_bytes', { path: path }).then(function (bytes) {
          // Large files come as a Uint8Array, small ones as numbers; either goes on as it is.
          read.push({ name: baseName(path, i), data: Array.isArray(bytes) || ArrayBuffer.isView(bytes) ? bytes : [] });
        }, function (e) { console.warn('[drop] 파일 읽기 실패:', path, errText(e)); });
      });
    }, Promise.resolve()).then(function () {
      if (read.length) return handleDroppedFiles(read);
      return null;
    });
  }
  function listenDrops() {
    var api = window.HostAPI;
    var w = api.currentWindow();
    var on = null;
    if (w && typeof w.listen === 'function') on = function (n, fn) { return w.listen(n, fn); };
    else if (api.inShell()) on = function (n, fn) { return api.listen(n, fn); };
    if (!on) return;
    var handle = function (name, fn) {
      Promise.resolve().then(function () { return on(name, function (e) { fn(e && e.payload); }); })
        .catch(function (e) { console.warn('[drop] listen 실패:', name, errText(e)); });
    };
    // The overlay shows while a drag that carries files of this machine is over the content
    // region; a drag of links or of nothing readable never shows it.
    var carries = false;
    var show = function (p) {
      if (carries && inside(p && p.position)) dropOverlay().style.display = 'flex';
      else hideDropOverlay();
    };
    handle('host://drag-enter', function (p) {
      carries = !!(p && Array.isArray(p.paths) && p.paths.length);
      show(p);
    });
    handle('host://drag-over', show);
    handle('host://drag-leave', function () { carries = false; hideDropOverlay(); });
    handle('host://drag-drop', function (p) { carries = false; onDrop(p).catch(function (e) { console.error('[drop]', errText(e)); }); });
  }
  function hideDropOverlay() { dropOverlay().style.display = 'none'; }

  // Pasted pictures: asked first in the preview modal.
  var pending = [];
  function previewModal() {
    return U.modalLayer('image-preview-modal', 'ds-modal image-preview-modal', '.image-preview-send', '<div class="ds-modal-box"><div class="ds-modal-head"><span>아래의 이미지를 전송하시겠습니까?</span></div>' +
      '<div class="ds-modal-body image-preview-list"></div><div class="ds-modal-foot">' +
      '<button type="button" class="image-preview-cancel ds-btn ds-btn--ghost">취소</button>' +
      '<button type="button" class="image-preview-send ds-btn ds-btn--primary">전송</button></div></div>', function (m) {
      m.querySelector('.image-preview-cancel').addEventListener('click', function () { pending = []; m.style.display = 'none'; });
      m.querySelector('.image-preview-send').addEventListener('click', function () {
        var files = pending;
        pending = [];
        m.style.display = 'none';
        handleDroppedFiles(files);
      });
    });
  }
  function showImagePreviewPopup(files) {
    var m = previewModal();
    pending = Array.prototype.slice.call(files || []);
    var list = m.querySelector('.image-preview-list');
    list.innerHTML = '';
    pending.forEach(function (f) {
      var img = P.el('img', 'image-preview-img');
      img.alt = '';
      list.appendChild(img);
      var r = new FileReader();
      r.onload = function () { if (/^data:image\//.test(str(r.result))) img.src = r.result; };
      r.readAsDataURL(f);
    });
    m.style.display = 'flex';
  }
  // The picture on the system clipboard, read by the host, as a PNG file; null when there is none.
  function hostClipboardImage() {
    if (!window.HostAPI || !window.HostAPI.inShell()) return Promise.resolve(null);
    return window.HostAPI.invoke('plugin:clipboard-manager|read_image', { format: 'png' }).then(function (img) {
      var bytes = img && Array.isArray(img.png) ? img.png : null;
      if (!bytes || !bytes.length) return null;
      return new File([new Uint8Array(bytes)], 'image.png', { type: 'image/png' });
    }, function () { return null; });
  }
  function onPaste(e) {
    var cd = e.clipboardData;
    var items = cd && cd.items ? Array.prototype.slice.call(cd.items) : [];
    var item = items.filter(function (it) { return it.kind === 'file' && /^image\//.test(str(it.type)); })[0];
    var file = item && item.getAsFile();
    if (file) {
      e.preventDefault();
      showImagePreviewPopup([file]);
      return;
    }
    // WebKitGTK hands the page nothing for a picture on the clipboard (no items, no types):
    // then the host reads it. Anything the page was given pastes as usual.
    var types = cd && cd.types ? Array.prototype.slice.call(cd.types) : [];
    if (items.length || types.length) return;
    hostClipboardImage().then(function (f) { if (f) showImagePreviewPopup([f]); });
  }

  // ---- file bubbles ---------------------------------------------------------------------------------
  function saveAs(url, name) {
    var loc = str(url);
    if (loc.indexOf('/brim/') >= 0 && window.resolveFileUrl) loc = window.resolveFileUrl(loc);
    if (!U.safeHttpUrl(loc)) return Promise.resolve(null);
    // A cancelled dialog answers nothing and says nothing; a failed download says why.
    return Promise.resolve().then(function () {
      return window.HostAPI.downloadFile(loc, name, window.HostAPI.tenantHeaders(loc));
    }).then(function (r) {
      var path = typeof r === 'string' ? r : (r && typeof r === 'object' ? r.filePath : null);
      return path || null;
    }, function (e) {
      console.warn('[file] 저장 실패:', errText(e));
      U.notify('저장 실패', errText(e) || '파일 저장 중 오류가 발생했습니다.', 'error');
      return null;
    });
  }
  function folderOf(path) {
    var p = str(path);
    var at = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
    return at > 0 ? p.slice(0, at) : at === 0 ? '/' : '.';
  }
  function onBubbleClick(e) {
    var t = e.target && e.target.closest ? e.target : null;
    if (!t) return;
    var retryBtn = t.closest('.file-retry-btn');
    if (retryBtn) { e.preventDefault(); retry(retryBtn.closest('li[id^="ch_msg_"]')); return; }
    var dismissBtn = t.closest('.file-dismiss-btn');
    if (dismissBtn) { e.preventDefault(); dismiss(dismissBtn.closest('li[id^="ch_msg_"]')); return; }
    var shared = t.closest('.shared-doc');
    if (shared) { e.preventDefault(); saveAs(shared.getAttribute('data-url'), shared.getAttribute('data-filename')); return; }
    var card = t.closest('.file-attachment');
    if (!card) return;
    var btn = t.closest('.fileDownLoadBtn, .openBtn, .openFolderBtn');
    if (!btn) return;
    e.preventDefault();
    if (btn.classList.contains('openBtn') || btn.classList.contains('openFolderBtn')) {
      var saved = card.getAttribute('data-saved');
      if (saved) window.HostAPI.openFile(btn.classList.contains('openBtn') ? saved : folderOf(saved));
      return;
    }
    saveAs(btn.getAttribute('data-url'), btn.getAttribute('data-filename')).then(function (path) {
      if (!path) return;
      card.setAttribute('data-saved', path);
      card.querySelectorAll('button.fileDownLoadBtn').forEach(function (b) { b.style.display = 'none'; });
      var pair = card.querySelector('.file-open-pair');
      if (pair) pair.style.display = '';
    });
  }
  var handlersSet = false;
  function setupFileDownloadHandlers() {
    if (handlersSet) return;
    handlersSet = true;
    document.addEventListener('click', onBubbleClick);
  }

  function redrawShared() {
    if (window.ChatGallery) {
      window.ChatGallery.viewFileList(BtRoom.files);
      window.ChatGallery.viewImgList(BtRoom.images);
    }
  }

  function init() {
    setupFileDownloadHandlers();
    var inp = picker();
    if (inp && !inp.dataset.upload) {
      inp.dataset.upload = '1';
      inp.addEventListener('change', function () { onChangeFile(inp); });
    }
    var ta = $id('setemoj');
    if (ta && !ta.dataset.paste) { ta.dataset.paste = '1'; ta.addEventListener('paste', onPaste); }
    dropOverlay();
    listenDrops();
  }

  window.ChatFileUpload = {
    init: init, afterRoomLoad: redrawShared, redrawShared: redrawShared,
    onChangeFile: onChangeFile, handleDroppedFiles: handleDroppedFiles, showImagePreviewPopup: showImagePreviewPopup,
    setupFileDownloadHandlers: setupFileDownloadHandlers, hostFileUpload: hostFileUpload,
    currentChannelId: currentChannelId, onDrop: onDrop, retry: retry, dismiss: dismiss, restorePlaceholders: restorePlaceholders,
    saveAs: saveAs, _kept: kept
  };
})();
