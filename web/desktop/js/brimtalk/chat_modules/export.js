// ChatExport: the conversation of the room window saved as a workbook (SheetJS) or as a
// UTF-8 text file, through the save dialog and `write_file_bytes`.
//
// SheetJS is large (its parsed code stays in the web process for the life of the window), so
// the room page does not load it; the first workbook export adds its script to the page.
//
// The rows are the messages the window holds, live ones and those the timeline no longer
// draws included; texts go into the sheet as text cells, never as formulas; the date in the
// file name is the local date.
(function () {
  'use strict';

  var BtRoom = window.BtRoom;
  var U = window.ChatUtils;

  var P = window.BtPage, str = P.str, $id = P.$id;

  function modal() {
    return U.modalLayer('export-modal', 'ds-modal export-modal', '.export-xlsx', '<div class="ds-modal-box"><div class="ds-modal-head"><span>대화내용 저장</span>' +
      '<button type="button" class="export-close ds-icon-btn" aria-label="닫기" title="닫기">✕</button></div>' +
      '<div class="ds-modal-body"><p class="ds-muted export-hint">저장할 파일 형식을 선택하세요</p><div class="export-actions">' +
      '<button type="button" class="export-xlsx ds-btn ds-btn--primary ds-btn--block">엑셀 파일 (.xlsx)</button>' +
      '<button type="button" class="export-txt ds-btn ds-btn--soft ds-btn--block">텍스트 파일 (.txt)</button></div></div></div>',
      function (m) {
        m.addEventListener('click', function (e) {
          if (e.target === m || e.target.closest('.export-close')) closeExportModal();
          else if (e.target.closest('.export-xlsx')) exportChat('xlsx');
          else if (e.target.closest('.export-txt')) exportChat('txt');
        });
      });
  }
  function openExportModal() {
    modal().style.display = 'flex';
    document.body.style.overflow = 'hidden';
  }
  function closeExportModal() {
    var m = $id('export-modal');
    if (m) m.style.display = 'none';
    U.releaseScroll(['expandTextModal', 'memberListModal', 'imageGalleryModal', 'noticeListModal']);
  }

  function isSystem(m) { return m.sender === 0 || m.sender === '0' || m.sender === 'system' || m.type === 'system'; }
  function attachNames(m) {
    var names = [];
    ['files', 'images', 'video', 'audio'].forEach(function (k) {
      (Array.isArray(m[k]) ? m[k] : []).forEach(function (f) {
        var n = f && (f.name || f.file_nm || f.filename || f.o_filename);
        if (n) names.push(str(n));
      });
    });
    // Attachments drawn from the room's media lists carry no lists of their own.
    if (!names.length) {
      ['images', 'videos', 'audios', 'files'].forEach(function (k) {
        BtRoom.mediaOf(k, m.msg_idx).forEach(function (f) { if (f.o_filename) names.push(str(f.o_filename)); });
      });
    }
    return names;
  }
  function rowOf(m) {
    var sender = isSystem(m) ? (str(m.name) || '알림') : (str(m.name) || str(m.user_nm));
    var content;
    if (m.type === 'deleted') content = '삭제된 메시지입니다';
    else if (m.gubun === 'attach' || m.type === 'attach') {
      var names = attachNames(m);
      content = names.length ? '[첨부파일] ' + names.join(', ') : '[첨부파일]';
    } else content = str(m.msg).replace(/<[^>]*>/g, '');
    return [str(m.reg_date), sender, content];
  }
  function roomName() { return str(BtRoom.info && BtRoom.info.ch_nm) || '대화내용'; }
  function fileName(ext) {
    return 'BRIMTALK_' + U.safeFileName(roomName()).slice(0, 60) + '_' + U.localDate() + '.' + ext;
  }

  var NO_XLSX = '엑셀 라이브러리(XLSX)가 로드되지 않았습니다.';
  var XLSX_SRC = '../vendor/xlsx.full.min.js';
  var xlsxLoad = null;
  // Resolves once the page has tried to load SheetJS (at most one script element per page);
  // whether it is there is checked where it is used.
  function loadSpreadsheetLibrary() {
    if (window.XLSX && window.XLSX.utils) return Promise.resolve();
    if (!xlsxLoad) {
      xlsxLoad = new Promise(function (resolve) {
        var el = document.createElement('script');
        el.src = XLSX_SRC;
        el.onload = function () { resolve(); };
        el.onerror = function () { xlsxLoad = null; el.remove(); resolve(); };
        (document.head || document.documentElement).appendChild(el);
      });
    }
    return xlsxLoad;
  }

  function workbookBytes(rows) {
    var X = window.XLSX;
    if (!X || !X.utils) throw new Error(NO_XLSX);
    var ws = {};
    var all = [['날짜', '보낸사람', '내용']].concat(rows);
    all.forEach(function (r, i) {
      r.forEach(function (v, j) { ws[X.utils.encode_cell({ r: i, c: j })] = { t: 's', v: str(v) }; });
    });
    ws['!ref'] = X.utils.encode_range({ s: { r: 0, c: 0 }, e: { r: all.length - 1, c: 2 } });
    ws['!cols'] = [{ wch: 20 }, { wch: 14 }, { wch: 80 }];
    var wb = X.utils.book_new();
    X.utils.book_append_sheet(wb, ws, '대화내용');
    var out = X.write(wb, { bookType: 'xlsx', type: 'array' });
    return new Uint8Array(out);
  }
  function textBytes(rows) {
    var text = '\uFEFF' + roomName() + ' 대화내용\r\n\r\n' + rows.map(function (r) {
      return '[' + r[0] + '] ' + r[1] + ' : ' + r[2];
    }).join('\r\n');
    if (typeof TextEncoder === 'function') return new TextEncoder().encode(text);
    var bin = unescape(encodeURIComponent(text));
    var out = new Array(bin.length);
    for (var i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }

  // What an export covers: the messages the timeline let go of, from the cache, then every held one.
  function exportMessages() {
    var M = window.ChatMessage, state = M._state, held = M.heldMessages();
    var db = window.ChatCache.available();
    var first = held.length ? Number(held[0].msg_idx) : NaN;
    var range = state.releasedRange;
    if (!state.released || !range || !db || !isFinite(first)) return Promise.resolve(held);
    return db.getMessagesBefore(str(BtRoom.idx), first, state.released).then(function (rows) {
      var inRange = function (m) { return !!m && Number(m.msg_idx) >= range.first && Number(m.msg_idx) <= range.last; };
      return (rows || []).map(window.SyncCore.localMessageToRender).filter(inRange).concat(held);
    });
  }

  function exportChat(format) {
    closeExportModal();
    return exportMessages().then(function (list) {
      if (!list.length) return U.notify('알림', '내보낼 대화 내용이 없습니다.', 'info');
      var xlsx = format === 'xlsx';
      if (xlsx && !(window.XLSX && window.XLSX.utils)) return loadSpreadsheetLibrary().then(function () { return build(list, true); });
      return build(list, xlsx);
    }, function (e) {
      return U.notify('저장 실패', window.BtPage.errText(e) || '파일 생성 중 오류가 발생했습니다.', 'error');
    });
  }
  function build(list, xlsx) {
    var bytes, name = fileName(xlsx ? 'xlsx' : 'txt');
    try {
      var rows = list.map(rowOf);
      bytes = xlsx ? workbookBytes(rows) : textBytes(rows);
    } catch (e) {
      return U.notify('저장 실패', (e && e.message) || '파일 생성 중 오류가 발생했습니다.', 'error');
    }
    if (!window.HostAPI.inShell()) return Promise.resolve();
    var filter = xlsx ? { name: 'Excel 파일', extensions: ['xlsx'] } : { name: '텍스트 파일', extensions: ['txt'] };
    return window.HostAPI.saveDialog({ defaultPath: name, filters: [filter] }).then(function (path) {
      if (!path) return null;
      return window.HostAPI.writeFileBytes(path, bytes).then(function () {
        return U.notify('저장 완료', '대화 내용이 저장되었습니다.', 'success');
      });
    }).catch(function (e) {
      return U.notify('저장 실패', (e && (e.message || (typeof e === 'string' ? e : ''))) || '파일 저장 중 오류가 발생했습니다.', 'error');
    });
  }

  window.ChatExport = {
    init: function () {}, openExportModal: openExportModal, closeExportModal: closeExportModal, exportChat: exportChat,
    loadSpreadsheetLibrary: loadSpreadsheetLibrary, rowOf: rowOf, fileName: fileName
  };
})();
