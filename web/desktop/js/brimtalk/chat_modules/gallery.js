// ChatGallery: the side panel's shared documents and photos, and the picture viewer of the
// room window (rotation, thumbnails, arrow keys, saving a picture under its own name).
(function () {
  'use strict';

  var BtRoom = window.BtRoom;
  var U = window.ChatUtils;
  var TYPES = {
    'image/jpeg': 'jpg', 'image/jpg': 'jpg', 'image/png': 'png', 'image/gif': 'gif', 'image/webp': 'webp',
    'image/bmp': 'bmp', 'image/svg+xml': 'svg', 'image/tiff': 'tif', 'image/heic': 'heic', 'image/heif': 'heif',
    'image/avif': 'avif'
  };
  var EXT_RE = /\.([A-Za-z0-9]{2,5})$/;
  var state = { list: [], pos: 0, rotation: 0, open: false, current: null };

  var P = window.BtPage, str = P.str, errText = P.errText, $id = P.$id;

  // ---- side panel ---------------------------------------------------------------------------
  function viewFileList(entries) {
    var list = Array.isArray(entries) ? entries : [];
    var box = $id('ch_files') || $id('shared-doc-list');
    var count = $id('ch_files_cnt') || $id('shared-doc-count');
    if (count) count.textContent = String(list.length);
    if (!box) return;
    box.innerHTML = '';
    list.forEach(function (f) {
      var b = P.el('button', 'shared-doc ds-list-item');
      b.type = 'button';
      b.setAttribute('data-url', str(f && f.src));
      b.setAttribute('data-filename', str(f && f.o_filename) || '파일');
      b.appendChild(P.el('span', 'shared-doc__icon', '📄'));
      b.appendChild(P.el('span', 'shared-doc__name', str(f && f.o_filename) || '파일'));
      box.appendChild(b);
    });
  }
  function viewImgList(entries) {
    var list = Array.isArray(entries) ? entries : [];
    var box = $id('ch_media') || $id('shared-img-list');
    var count = $id('ch_media_cnt') || $id('shared-img-count');
    if (count) count.textContent = String(list.length);
    if (!box) return;
    box.innerHTML = '';
    list.forEach(function (f, i) {
      var src = U.safeHttpUrl(f && (f.thumb || f.src));
      var tile = P.el('button', 'shared-img');
      tile.type = 'button';
      tile.setAttribute('data-gallery', String(i));
      var img = P.el('img');
      img.alt = '';
      img.loading = 'lazy';
      if (src) img.src = src;
      tile.appendChild(img);
      box.appendChild(tile);
    });
  }

  // ---- names ------------------------------------------------------------------------------------
  function queryParam(url, key) {
    var q = str(url).split('#')[0];
    var at = q.indexOf('?');
    if (at < 0) return '';
    var pairs = q.slice(at + 1).split('&');
    for (var i = 0; i < pairs.length; i++) {
      var kv = pairs[i].split('=');
      if (kv[0] === key) {
        try { return decodeURIComponent(str(kv.slice(1).join('=')).replace(/\+/g, ' ')); } catch (e) { return str(kv[1]); }
      }
    }
    return '';
  }
  function fileNameOf(entry) {
    var e = entry || {};
    var loc = str(e.src);
    var name = str(e.o_filename) || queryParam(loc, 'o_filename');
    if (!name) {
      var path = loc.split('#')[0].split('?')[0];
      name = path.slice(path.lastIndexOf('/') + 1);
      try { name = decodeURIComponent(name); } catch (err) { /* kept as it is */ }
    }
    name = name.trim() || 'image';
    if (!EXT_RE.test(name)) name = name.replace(/[.\s]+$/, '') + '.jpg';
    return U.safeFileName(name);
  }
  function saveName(loc, given) {
    var name = queryParam(loc, 'o_filename') || str(given) || 'image';
    var ext = TYPES[queryParam(loc, 'content_type').toLowerCase()];
    if (ext && !new RegExp('\\.' + ext + '$', 'i').test(name)) {
      name = EXT_RE.test(name) ? name.replace(EXT_RE, '.' + ext) : name + '.' + ext;
    }
    if (!EXT_RE.test(name)) name += '.jpg';
    return U.safeFileName(name);
  }

  // ---- viewer -------------------------------------------------------------------------------------
  function modal() {
    return U.modalLayer('imageGalleryModal', 'gallery-modal', '.gallery-stage', '<div class="gallery-box">' +
      '<div class="gallery-head"><span class="gallery-counter"></span>' +
      '<div class="gallery-tools"><button type="button" class="gallery-rotate ds-btn ds-btn--ghost ds-btn--sm" title="회전">⟳ 회전</button>' +
      '<button type="button" class="gallery-download ds-btn ds-btn--ghost ds-btn--sm" title="저장" aria-label="사진 저장"><span aria-hidden="true">⬇</span> 저장</button>' +
      '<button type="button" class="gallery-close ds-btn ds-btn--ghost ds-btn--sm" title="닫기">✕</button></div></div>' +
      '<div class="gallery-stage"><button type="button" class="gallery-prev ds-btn" title="이전">‹ 이전</button>' +
      '<img class="gallery-image" alt=""><button type="button" class="gallery-next ds-btn" title="다음">다음 ›</button></div>' +
      '<div class="gallery-thumbs"></div></div>', function (m) {
      m.addEventListener('click', function (e) {
        var t = e.target;
        if (t === m) return closeGallery();
        if (t.closest('.gallery-close')) return closeGallery();
        if (t.closest('.gallery-prev')) return step(-1);
        if (t.closest('.gallery-next')) return step(1);
        if (t.closest('.gallery-rotate')) { state.rotation = (state.rotation + 90) % 360; return draw(); }
        if (t.closest('.gallery-download')) return downloadCurrent();
        var th = t.closest('.gallery-thumb');
        if (th) { state.pos = Number(th.getAttribute('data-pos')); state.rotation = 0; draw(); }
        return null;
      });
    });
  }
  function thumbs() {
    var strip = modal().querySelector('.gallery-thumbs');
    strip.innerHTML = '';
    state.list.forEach(function (f, i) {
      var b = P.el('button', 'gallery-thumb');
      b.type = 'button';
      b.setAttribute('data-pos', String(i));
      var img = P.el('img');
      img.alt = '';
      var src = U.safeHttpUrl(f && (f.thumb || f.src));
      if (src) img.src = src;
      b.appendChild(img);
      strip.appendChild(b);
    });
  }
  function draw() {
    var m = modal();
    var f = state.list[state.pos] || {};
    var img = m.querySelector('.gallery-image');
    var src = U.safeHttpUrl(f.src);
    if (src) img.src = src; else img.removeAttribute('src');
    img.style.transform = 'rotate(' + state.rotation + 'deg)';
    img.setAttribute('data-rotation', String(state.rotation));
    m.querySelector('.gallery-counter').textContent = (state.pos + 1) + ' / ' + state.list.length;
    state.current = { url: src, name: fileNameOf(f) };
    m.querySelector('.gallery-prev').disabled = state.pos <= 0;
    m.querySelector('.gallery-next').disabled = state.pos >= state.list.length - 1;
    m.querySelectorAll('.gallery-thumb').forEach(function (b, i) {
      b.classList.toggle('active', i === state.pos);
      if (i === state.pos) b.scrollIntoView({ block: 'nearest', inline: 'center' });
    });
  }
  function step(d) {
    var next = state.pos + d;
    if (next < 0 || next >= state.list.length) return;
    state.pos = next;
    state.rotation = 0;
    draw();
  }
  function openGallery(position) {
    var list = Array.isArray(BtRoom.images) ? BtRoom.images.slice() : [];
    if (!list.length) { console.log('[gallery] 표시할 이미지가 없습니다.'); return; }
    var p = Math.trunc(Number(position));
    if (!isFinite(p)) p = 0;
    state.list = list;
    state.pos = Math.max(0, Math.min(list.length - 1, p));
    state.rotation = 0;
    thumbs();
    draw();
    modal().style.display = 'flex';
    state.open = true;
    document.body.style.overflow = 'hidden';
  }
  function closeGallery() {
    var m = $id('imageGalleryModal');
    if (!m || !state.open) return;
    state.open = false;
    m.style.display = 'none';
    var img = m.querySelector('.gallery-image');
    if (img) img.removeAttribute('src');
    U.releaseScroll(['expandTextModal', 'memberListModal', 'noticeListModal', 'brim_user_popup']);
  }
  function downloadCurrent() {
    var c = state.current;
    if (!c || !c.url) return Promise.resolve();
    return savePicture(c.url, c.name);
  }
  function savePicture(url, name) {
    var loc = str(url);
    if (loc.indexOf('/brim/') >= 0 && window.resolveFileUrl) loc = window.resolveFileUrl(loc);
    var final = saveName(loc, name);
    var m = EXT_RE.exec(final);
    var exts = m ? [m[1].toLowerCase()] : ['jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp', 'svg'];
    if (!window.HostAPI.inShell()) return Promise.resolve();
    return window.HostAPI.saveDialog({ defaultPath: final, filters: [{ name: '이미지', extensions: exts }] }).then(function (path) {
      if (!path) { console.log('[gallery] 사용자가 저장 취소'); return null; }
      return window.HostAPI.invoke('download_file', { request: { url: loc, save_path: path, headers: window.HostAPI.tenantHeaders(loc) } });
    }).catch(function (e) {
      console.error('[gallery] 다운로드 실패:', errText(e));
      U.notify('저장 실패', errText(e) || '이미지 저장 중 오류가 발생했습니다.', 'error');
      return null;
    });
  }

  var handlersSet = false;
  function setupGalleryEventHandlers() {
    if (handlersSet) return;
    handlersSet = true;
    document.addEventListener('keydown', function (e) {
      if (!state.open) return;
      if (e.key === 'ArrowRight') { e.preventDefault(); step(1); } else if (e.key === 'ArrowLeft') { e.preventDefault(); step(-1); } else if (e.key === 'Escape') closeGallery();
    });
  }

  window.ChatGallery = {
    init: setupGalleryEventHandlers, viewFileList: viewFileList, viewImgList: viewImgList,
    openGallery: openGallery, closeGallery: closeGallery, close: closeGallery, setupGalleryEventHandlers: setupGalleryEventHandlers,
    fileNameOf: fileNameOf, saveName: saveName, savePicture: savePicture, isOpen: function () { return state.open; },
    _state: state
  };
})();
