// The compose page: the sending account, the rich-text editor, attachments from the picker
// or dropped on the window, and the two-stage send (large files to the object store first,
// then the mail with the small files inline and the links listed).
(function () {
  'use strict';

  var INLINE_LIMIT = 10485760;
  var DRAFT_LIFETIME_MS = 300000;
  // Kind, endings, badge colour, and whether the colour is bright enough to need dark text
  // (white on it would fall below 4.5:1).
  var KINDS = [
    ['pdf', ['pdf'], '#dc2626', false],
    ['doc', ['doc', 'docx', 'hwp', 'hwpx', 'rtf', 'txt', 'md'], '#2563eb', false],
    ['xls', ['xls', 'xlsx', 'csv', 'tsv'], '#16a34a', true],
    ['ppt', ['ppt', 'pptx', 'key'], '#ea580c', true],
    ['zip', ['zip', 'rar', '7z', 'tar', 'gz', 'bz2'], '#7c3aed', false],
    ['image', ['jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp', 'svg', 'heic', 'avif'], '#0d9488', true],
    ['video', ['mp4', 'mov', 'avi', 'mkv', 'webm', 'wmv', 'flv'], '#db2777', false],
    ['audio', ['mp3', 'wav', 'm4a', 'ogg', 'flac', 'aac'], '#f59e0b', true]
  ];
  var DRAFT_KEY = 'mail_compose_draft';

  var owner = '';
  var configured = false;
  var attachments = [];
  var editorActive = false;

  var lsGet = window.BtPage.lsGet, lsRemove = window.BtPage.lsRemove;
  var $id = window.BtPage.$id, str = window.BtPage.str, errText = window.BtPage.errText, el = window.BtPage.el;
  var invoke = window.BtPage.invoke;

  function setStatus(text, ok) {
    var s = $id('cmp-status');
    if (!s) return;
    s.textContent = text || '';
    s.classList.toggle('ok', !!ok);
  }

  // ---- owner and account -----------------------------------------------------------------
  function showAccount() {
    return invoke('mail_settings_get', { ownerUserId: owner }).then(null, function () { return null; }).then(function (answer) {
      var record = answer && answer.settings && typeof answer.settings === 'object' ? answer.settings : null;
      if (!record) record = window.BtPage.mailSettingsCopy(owner);  // never another owner's
      configured = !!record || !!(answer && answer.configured === true);
      if (record) {
        if (str(record.ownerUserId)) owner = str(record.ownerUserId);
        window.BtPage.keepMailSettingsCopy(record, owner);
      }
      var chip = $id('cmp-account');
      chip.textContent = '';
      if (configured && record && record.email) {
        chip.appendChild(document.createTextNode('보내는 사람 '));
        var b = document.createElement('b');
        b.textContent = str(record.email);
        chip.appendChild(b);
      } else {
        chip.textContent = '계정 미설정';
      }
      $id('cmp-notice').hidden = configured;
      $id('cmp-send').disabled = !configured;
    });
  }

  // ---- draft -----------------------------------------------------------------------------
  function sanitize(html) {
    if (!window.DOMPurify || typeof window.DOMPurify.sanitize !== 'function') return null;
    return window.DOMPurify.sanitize(String(html), { FORBID_TAGS: ['style', 'form', 'input', 'button', 'textarea', 'select'] });
  }

  // The draft another page left for this window: read once and removed at once, whether it
  // is used or not, so no later window finds it. Unreadable or too old: none.
  function readDraft() {
    var text = lsGet(DRAFT_KEY);
    if (text === null) return null;
    lsRemove(DRAFT_KEY);
    var draft;
    try { draft = JSON.parse(text); } catch (e) { return null; }
    if (!draft || typeof draft !== 'object') return null;
    if (draft.ts !== undefined && draft.ts !== null && draft.ts !== '') {
      var ts = Number(draft.ts);
      if (isFinite(ts) && Date.now() - ts > DRAFT_LIFETIME_MS) return null;
    }
    return draft;
  }

  // Applies the waiting draft, if any; true when it brought something to write on (a plain
  // new mail's draft brings nothing, and the recipient field takes the focus).
  function takeDraft() {
    var draft = readDraft();
    if (!draft) return false;
    applyDraft(draft);
    return draftHasContent(draft);
  }

  function draftHasContent(draft) { return !!(draft.to || draft.subject || draft.bodyHtml || draft.bodyText); }

  function applyDraft(draft) {
    if (draft.to) $id('cmp-to').value = str(draft.to);
    if (draft.subject) $id('cmp-subject').value = str(draft.subject);
    var body = $id('cmp-body');
    if (draft.bodyHtml) {
      var clean = sanitize(draft.bodyHtml);
      if (editorActive && clean !== null) {
        try {
          window.jQuery(body).summernote('code', clean);
        } catch (e) {
          body.value = str(draft.bodyText);
        }
      } else {
        // Without the editor (or the sanitiser) no markup is applied: the text stands.
        body.value = str(draft.bodyText) || (clean !== null ? textOfHtml(clean) : '');
      }
    } else if (draft.bodyText) {
      if (editorActive) {
        var html = escapeHtml(str(draft.bodyText)).replace(/\r?\n/g, '<br>');
        window.jQuery(body).summernote('code', html);
      } else {
        body.value = str(draft.bodyText);
      }
    }
  }

  // ---- the form's content: what closing or replacing it would lose ------------------------
  function bodyHtml() {
    return editorActive ? String(window.jQuery($id('cmp-body')).summernote('code') || '') : $id('cmp-body').value;
  }

  // What the user has written, in a form that ignores the editor's empty markup.
  function formState() {
    var html = bodyHtml();
    var text = editorActive ? textOfHtml(html).trim() : html.trim();
    var pictures = editorActive ? (html.match(/<img\b/gi) || []).length : 0;
    return JSON.stringify([$id('cmp-to').value.trim(), $id('cmp-cc').value.trim(), $id('cmp-subject').value.trim(), text, pictures,
      attachments.length]);
  }

  var EMPTY_STATE = JSON.stringify(['', '', '', '', 0, 0]);
  var appliedState = EMPTY_STATE;

  function hasContent() { return formState() !== EMPTY_STATE; }
  // Changed by the user since the form was last filled (at start-up or from a draft).
  function touched() { return formState() !== appliedState; }
  function markApplied() { appliedState = formState(); }

  function clearForm() {
    ['cmp-to', 'cmp-cc', 'cmp-subject'].forEach(function (id) { $id(id).value = ''; });
    if (editorActive) window.jQuery($id('cmp-body')).summernote('code', '');
    else $id('cmp-body').value = '';
    attachments = [];
    renderAttachments();
    setStatus('', false);
  }

  function focusForm(withDraft) {
    setTimeout(function () {
      if (withDraft && editorActive) window.jQuery($id('cmp-body')).summernote('focus');
      else $id('cmp-to').focus();
    }, 80);
  }

  // A draft or a new mail asked for while this window is open (another window wrote the
  // draft key): an untouched form takes it at once, a touched one asks first.
  function receiveDraft() {
    var draft = readDraft();
    if (!draft) return Promise.resolve(false);
    var ask = touched() ? askConfirm('작성 중인 메일을 새 메일로 바꿀까요?', '바꾸기') : Promise.resolve(true);
    return ask.then(function (yes) {
      if (!yes) return false;
      clearForm();
      applyDraft(draft);
      markApplied();
      focusForm(draftHasContent(draft));
      return true;
    });
  }

  // ---- the page's own question (keep / go) ------------------------------------------------
  var pendingAnswer = null;

  function confirmOpen() { return !!pendingAnswer; }

  function answerConfirm(yes) {
    var done = pendingAnswer;
    pendingAnswer = null;
    $id('cmp-confirm').classList.remove('is-open');
    if (done) done(yes);
  }

  function askConfirm(text, goLabel) {
    if (pendingAnswer) answerConfirm(false);
    $id('cmp-confirm-text').textContent = text;
    $id('cmp-confirm-go').textContent = goLabel;
    $id('cmp-confirm').classList.add('is-open');
    setTimeout(function () { $id('cmp-confirm-keep').focus(); }, 0);
    return new Promise(function (resolve) { pendingAnswer = resolve; });
  }

  // ---- Escape -----------------------------------------------------------------------------
  // An open editor dialog or menu takes Escape for itself; only a key nothing else handled
  // closes the window.
  function editorTookEscape() {
    var modal = document.querySelector('.note-modal.open');
    if (modal) {
      var close = modal.querySelector('.close');
      if (close) close.click();
      return true;
    }
    var menus = document.querySelectorAll('.note-btn-group.open');
    if (menus.length) {
      Array.prototype.forEach.call(menus, function (m) {
        m.classList.remove('open');
        Array.prototype.forEach.call(m.querySelectorAll('.note-btn.active'), function (b) { b.classList.remove('active'); });
      });
      return true;
    }
    return !!document.querySelector('.note-editor.codeview');
  }

  function onKeydown(e) {
    if (e.key !== 'Escape' && e.keyCode !== 27) return;
    if (confirmOpen()) {
      e.preventDefault();
      answerConfirm(false);
      return;
    }
    if (e.defaultPrevented || editorTookEscape()) return;
    e.preventDefault();
    cmpCloseWindow();
  }

  // ---- attachments -----------------------------------------------------------------------
  function endingOf(name) {
    var m = /\.([A-Za-z0-9]{1,6})$/.exec(str(name));
    return m ? m[1].toLowerCase() : '';
  }

  function kindOf(name) {
    var end = endingOf(name);
    for (var i = 0; i < KINDS.length; i++) if (KINDS[i][1].indexOf(end) >= 0) return { kind: KINDS[i][0], color: KINDS[i][2], bright: KINDS[i][3] };
    return { kind: 'text', color: '#475569', bright: false };
  }

  function sizeText(n) {
    if (n >= 1048576) return (n / 1048576).toFixed(1) + 'MB';
    if (n >= 1024) return Math.ceil(n / 1024) + 'KB';
    return n + 'B';
  }


  function renderAttachments() {
    var list = $id('cmp-attachments');
    list.textContent = '';
    attachments.forEach(function (file, i) {
      var k = kindOf(file.name);
      var end = endingOf(file.name);
      var row = el('div', 'cmp-file');
      row.title = file.name;
      row.setAttribute('data-kind', k.kind);
      var badge = el('span', 'cmp-file-badge' + (k.bright ? ' bright' : ''), end ? end.slice(0, 4).toUpperCase() : 'FILE');
      badge.style.background = k.color;
      var large = file.size > INLINE_LIMIT;
      var remove = el('button', 'cmp-file-remove', '×');
      remove.type = 'button';
      remove.title = '삭제';
      remove.addEventListener('click', function () {
        attachments.splice(attachments.indexOf(file), 1);
        renderAttachments();
      });
      row.appendChild(badge);
      row.appendChild(el('span', 'cmp-file-name', file.name));
      row.appendChild(el('span', 'cmp-file-size', sizeText(file.size)));
      row.appendChild(el('span', 'cmp-file-pill ' + (large ? 'large' : 'inline'), large ? '대용량 링크' : '일반 첨부'));
      row.appendChild(remove);
      row.setAttribute('data-index', String(i));
      list.appendChild(row);
    });
    var count = $id('cmp-attach-count');
    count.textContent = attachments.length + '개';
    count.classList.toggle('has', attachments.length > 0);
  }

  function addFiles(files) {
    Array.prototype.forEach.call(files || [], function (f) { attachments.push(f); });
    renderAttachments();
  }

  function baseName(path, index) {
    var p = str(path).replace(/[\/\\]+$/, '');
    var parts = p.split(/[\/\\]/);
    return parts[parts.length - 1] || 'file_' + index;
  }

  function readPaths(paths) {
    if (!Array.isArray(paths) || !paths.length) return Promise.resolve();
    var chain = Promise.resolve();
    var read = [];
    paths.forEach(function (path, i) {
      chain = chain.then(function () {
        return invoke('read_file_bytes', { path: path }).then(function (bytes) {
          // Large files come as a Uint8Array (taken as it is), small ones as numbers.
          var data = ArrayBuffer.isView(bytes) ? bytes : new Uint8Array(Array.isArray(bytes) ? bytes : []);
          read.push(new File([data], baseName(path, i)));
        }, function (e) {
          console.warn('[mail-compose] 파일 읽기 실패:', path, e);
        });
      });
    });
    return chain.then(function () { addFiles(read); });
  }

  function showOverlay(on) { $id('cmp-drop-overlay').classList.toggle('show', !!on); }

  function bindDrop() {
    var api = window.HostAPI;
    var target = api.currentWindow();
    var listen = target && typeof target.listen === 'function' ? target.listen.bind(target)
      : api.inShell() ? api.listen : null;
    if (!listen) return bindBrowserDrop();
    return Promise.all([
      listen('host://drag-enter', function () { showOverlay(true); }),
      listen('host://drag-over', function () { showOverlay(true); }),
      listen('host://drag-leave', function () { showOverlay(false); }),
      listen('host://drag-drop', function (e) {
        showOverlay(false);
        var p = (e && e.payload) || {};
        return readPaths(p.paths);
      })
    ]);
  }

  function bindBrowserDrop() {
    var depth = 0;
    document.addEventListener('dragenter', function (e) { e.preventDefault(); depth++; showOverlay(depth > 0); });
    document.addEventListener('dragover', function (e) { e.preventDefault(); });
    document.addEventListener('dragleave', function () { depth = Math.max(0, depth - 1); showOverlay(depth > 0); });
    document.addEventListener('drop', function (e) {
      e.preventDefault();
      depth = 0;
      showOverlay(false);
      if (e.dataTransfer && e.dataTransfer.files) addFiles(e.dataTransfer.files);
    });
    return Promise.resolve();
  }

  // ---- sending ---------------------------------------------------------------------------
  var escapeHtml = window.BtPage.escapeHtml;

  // The plain text of the editor's HTML, read inertly, with its paragraphs and line breaks.
  var BLOCKS = /^(P|DIV|LI|TR|H[1-6]|BLOCKQUOTE|PRE|TABLE|UL|OL|HR)$/;
  function textOfHtml(html) {
    var doc = new DOMParser().parseFromString(String(html || ''), 'text/html');
    Array.prototype.forEach.call(doc.querySelectorAll('script,style,template'), function (n) { n.parentNode.removeChild(n); });
    var out = [];
    (function walk(node) {
      for (var c = node.firstChild; c; c = c.nextSibling) {
        if (c.nodeType === 3) out.push(c.nodeValue);
        else if (c.nodeType === 1) {
          if (c.tagName === 'BR') { out.push('\n'); continue; }
          var block = BLOCKS.test(c.tagName);
          if (block && out.length && out[out.length - 1] !== '\n') out.push('\n');
          walk(c);
          if (block) out.push('\n');
        }
      }
    })(doc.body);
    return out.join('').replace(/\n{3,}/g, '\n\n');
  }

  function bytesOf(file) {
    var read = typeof file.arrayBuffer === 'function' ? file.arrayBuffer() : new Promise(function (resolve, reject) {
      var r = new FileReader();
      r.onload = function () { resolve(r.result); };
      r.onerror = function () { reject(r.error); };
      r.readAsArrayBuffer(file);
    });
    return read.then(function (buf) { return new Uint8Array(buf); });
  }

  function cmpSendMail(event) {
    if (event && typeof event.preventDefault === 'function') event.preventDefault();
    if (!configured) {
      setStatus('계정 설정이 필요합니다. 메일함에서 IMAP/SMTP를 먼저 저장해주세요.', false);
      return Promise.resolve();
    }
    var to = $id('cmp-to').value.trim();
    var cc = $id('cmp-cc').value.trim();
    var subject = $id('cmp-subject').value.trim();
    var html;
    var text;
    if (editorActive) {
      html = window.jQuery($id('cmp-body')).summernote('code');
      text = textOfHtml(html).trim();
    } else {
      var plainField = $id('cmp-body').value;
      html = escapeHtml(plainField).replace(/\n/g, '<br>');
      text = plainField.trim();
    }
    if (!to || !subject || !text) {
      setStatus('받는 사람, 제목, 내용을 입력해주세요.', false);
      return Promise.resolve();
    }
    setStatus('발송 준비 중입니다.', true);
    var send = $id('cmp-send');
    send.disabled = true;
    var inline = [];
    var linked = [];
    var i = 0;
    function next() {
      if (i >= attachments.length) return Promise.resolve();
      var file = attachments[i++];
      var mime = file.type || 'application/octet-stream';
      if (file.size > INLINE_LIMIT) {
        setStatus('대용량 파일을 업로드 중입니다: ' + file.name, true);
        return bytesOf(file).then(function (data) {
          return invoke('mail_upload_large_attachment', { request: { ownerUserId: owner, name: file.name, mime: mime, data: data } });
        }).then(function (a) {
          a = a || {};
          linked.push({ name: a.name || file.name, size: a.size !== undefined && a.size !== null ? a.size : file.size, url: a.url });
          return next();
        });
      }
      return bytesOf(file).then(function (data) {
        inline.push({ name: file.name, mime: mime, data: data });
        return next();
      });
    }
    return next().then(function () {
      setStatus('SMTP로 메일을 발송 중입니다.', true);
      return invoke('mail_send', {
        request: {
          ownerUserId: owner, to: to, cc: cc, subject: subject, body: text, bodyHtml: html,
          attachments: inline, linkedAttachments: linked
        }
      });
    }).then(function () {
      setStatus('메일을 발송했습니다. 잠시 후 창이 닫힙니다.', true);
      setTimeout(closeWindow, 900);
    }, function (e) {
      setStatus(errText(e), false);
      send.disabled = false;
    });
  }

  function cmpPickFiles() { $id('cmp-file-input').click(); }

  // "닫기" and Escape: a form with anything written in it asks before it goes.
  function cmpCloseWindow() {
    if (!hasContent()) return closeWindow();
    return askConfirm('작성 중인 메일을 닫을까요?', '닫기').then(function (yes) { return yes ? closeWindow() : undefined; });
  }

  function closeWindow() {
    var w = window.HostAPI.currentWindow();
    if (w && typeof w.close === 'function') {
      return Promise.resolve().then(function () { return w.close(); }).catch(function () { window.close(); });
    }
    window.close();
    return Promise.resolve();
  }

  // ---- start-up --------------------------------------------------------------------------
  function start() {
    var applied = false;
    Promise.resolve().then(function () {
      owner = window.BtPage.recordMailOwner();
      var $j = window.jQuery;
      if ($j && $j.fn && typeof $j.fn.summernote === 'function') {
        $j($id('cmp-body')).summernote({
          lang: 'ko-KR', height: 280, minHeight: 220, dialogsInBody: true, placeholder: '메일 본문을 입력하세요.',
          disableDragAndDrop: true,
          toolbar: [
            ['style', ['bold', 'italic', 'underline', 'clear']],
            ['font', ['fontsize', 'color']],
            ['para', ['ul', 'ol', 'paragraph']],
            ['insert', ['link', 'table']],
            ['view', ['codeview']]
          ]
        });
        editorActive = true;
        // The editing area is a text box of the page: it is named as the field it stands for.
        var editable = document.querySelector('.note-editable');
        if (editable) editable.setAttribute('aria-label', '본문');
      }
      $id('cmp-file-input').addEventListener('change', function () {
        var input = $id('cmp-file-input');
        var files = Array.prototype.slice.call(input.files || []);
        input.value = '';
        addFiles(files);
      });
      Promise.resolve().then(bindDrop).catch(function (e) { console.warn('[mail-compose] D&D bind 실패:', e); });
      document.addEventListener('keydown', onKeydown);
      // Ctrl+W closes as "닫기" does: a written draft asks first.
      window.BtPage.closeWithKeys({ close: cmpCloseWindow });
      $id('cmp-confirm-keep').addEventListener('click', function () { answerConfirm(false); });
      $id('cmp-confirm-go').addEventListener('click', function () { answerConfirm(true); });
      return showAccount();
    }).then(function () {
      applied = takeDraft();
      markApplied();
      // Later drafts (a reply, a mail-to, a new mail) reach this window as storage events.
      window.addEventListener('storage', function (e) {
        if (e.key === DRAFT_KEY && e.newValue !== null) receiveDraft();
      });
      focusForm(applied);
    }).catch(function (e) {
      setStatus(errText(e), false);
    });
  }

  window.cmpSendMail = cmpSendMail;
  window.cmpPickFiles = cmpPickFiles;
  window.cmpCloseWindow = cmpCloseWindow;

  if (window.jQuery) window.jQuery(start);
  else if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
