// The mail page's message view: one mail read as text, its seen toggle, and the reply draft
// handed to the compose page. It takes the folder, the list's items and the views from
// BtMail (mail.js, loaded before this file) and the account from BtMailSettings.
(function () {
  'use strict';

  var L = window.BtMail, S = window.BtMailSettings, invoke = S.invoke;
  var P = window.BtPage, $id = P.$id, str = P.str, errText = P.errText, pad2 = P.pad2, lsSet = P.lsSet, inform = P.inform;
  var escapeHtml = P.escapeHtml;
  var currentSeq = null;
  var currentDetail = null;

  // The text of an HTML mail, read in a document where no script runs, no handler fires and
  // nothing loads. Script and style contents are not text; blocks and line breaks keep lines.
  var BLOCKS = /^(P|DIV|LI|TR|H[1-6]|BLOCKQUOTE|PRE|TABLE|UL|OL|SECTION|ARTICLE|HEADER|FOOTER|FORM|HR)$/;
  function htmlToText(html) {
    if (html === null || html === undefined || html === '') return '';
    var doc = new DOMParser().parseFromString(String(html), 'text/html');
    Array.prototype.forEach.call(doc.querySelectorAll('script,style,noscript,template,head,title'), function (n) {
      if (n.parentNode) n.parentNode.removeChild(n);
    });
    var out = [];
    (function walk(node) {
      for (var c = node.firstChild; c; c = c.nextSibling) {
        if (c.nodeType === 3) out.push(c.nodeValue.replace(/[ \t\r\n]+/g, ' '));
        else if (c.nodeType === 1) {
          if (c.tagName === 'BR') { out.push('\n'); continue; }
          var block = BLOCKS.test(c.tagName);
          if (block) out.push('\n');
          walk(c);
          if (block) out.push('\n');
        }
      }
    })(doc.body || doc.documentElement);
    return out.join('').replace(/[ \t]+\n/g, '\n').replace(/\n[ \t]+/g, '\n').replace(/\n{3,}/g, '\n\n').trim();
  }

  // ---- message view ----------------------------------------------------------------------
  function showSeenState(seen) {
    var b = $id('mw-toggle-seen');
    if (!b) return;
    b.textContent = seen ? '안읽음으로 표시' : '읽음으로 표시';
    b.setAttribute('data-seen', seen ? '1' : '0');
  }

  function setBody(text) { $id('mw-detail-body').textContent = text; }

  function openMailDetail(seq) {
    currentSeq = Number(seq);
    currentDetail = null;
    L.setTitle('메일');
    L.showView('detail');
    // The keyboard goes on from the view's first button ("목록으로", then "답장").
    var first = document.querySelector('#mw-view-detail .mw-detail-actions button');
    if (first) first.focus();
    $id('mw-detail-subject').textContent = '불러오는 중…';
    $id('mw-detail-from').textContent = '';
    $id('mw-detail-to').textContent = '';
    $id('mw-detail-date').textContent = '';
    var avatar = $id('mw-detail-avatar');
    avatar.textContent = '?';
    avatar.style.background = L.gradientOf('');
    setBody('메일을 불러오는 중입니다.');
    var item = L.pageItem(currentSeq);
    var args = { ownerUserId: S.owner(), folder: L.folder(), seq: currentSeq, markSeen: true };
    if (item && typeof item.uid === 'number') args.uid = item.uid;
    var asked = currentSeq;
    return invoke('mail_fetch_detail', args).then(function (d) {
      if (asked !== currentSeq) return;
      currentDetail = d || {};
      $id('mw-detail-subject').textContent = str(currentDetail.subject) || '(제목 없음)';
      $id('mw-detail-from').textContent = str(currentDetail.from);
      $id('mw-detail-to').textContent = '받는 사람: ' + str(currentDetail.to);
      $id('mw-detail-date').textContent = L.formatMailDate(currentDetail.date);
      avatar.textContent = L.senderInitial(currentDetail.from);
      avatar.style.background = L.gradientOf(str(currentDetail.from));
      setBody(str(currentDetail.textBody) || htmlToText(currentDetail.htmlBody));
      if (item && !item.seen) {
        item.seen = true;
        L.listChanged();
      }
      showSeenState(!item || !!item.seen);
    }, function (e) {
      if (asked === currentSeq) setBody(errText(e));
    });
  }

  function toggleCurrentSeen() {
    if (currentSeq === null) return Promise.resolve();
    var item = L.pageItem(currentSeq);
    var seen = !(item && item.seen);
    var request = { ownerUserId: S.owner(), folder: L.folder(), seq: currentSeq, seen: seen };
    var uid = item && typeof item.uid === 'number' ? item.uid : currentDetail && typeof currentDetail.uid === 'number' ? currentDetail.uid : null;
    if (uid !== null) request.uid = uid;
    return invoke('mail_set_seen', { request: request }).then(function () {
      if (item) {
        item.seen = seen;
        L.listChanged();
      }
      showSeenState(seen);
    }, function (e) {
      setBody(errText(e));
    });
  }

  // ---- reply -----------------------------------------------------------------------------
  function replyRecipient(from) {
    var f = str(from);
    var m = /<\s*([^\s<>]+)\s*>/.exec(f);
    if (m && m[1].indexOf('@') >= 0) return m[1];
    var a = /[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}/.exec(f);
    if (a) return a[0];
    return f.trim() || f || '';
  }

  function replySubject(subject) {
    var s = str(subject).trim();
    if (!s) return 'Re: ';
    if (/^\s*(re|답장)\s*:/i.test(s)) return s;
    return 'Re: ' + s;
  }

  function replyDate(date) {
    if (!date) return '';
    var d = new Date(date);
    if (isNaN(d.getTime())) return String(date);
    return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) + ' ' + pad2(d.getHours()) + ':' + pad2(d.getMinutes());
  }

  function replyCurrentMail() {
    if (!currentDetail) return inform('', '답장할 메일을 먼저 선택해주세요.', 'warning').then(function () {});
    var d = currentDetail;
    var dateText = replyDate(d.date);
    var quoted = str(d.textBody) || htmlToText(d.htmlBody);
    var header = (dateText ? dateText + ', ' : '') + (str(d.from) || '(보낸 사람 없음)') + ' 작성:';
    var bodyHtml = '<p><br></p><p><br></p>' +
      '<div style="color:#6b7280;font-size:12.5px;margin-bottom:6px;">' + escapeHtml(header) + '</div>' +
      '<blockquote style="margin:0;padding:4px 0 4px 12px;border-left:3px solid #d4d4d8;color:#374151;">' +
      escapeHtml(quoted).replace(/\r?\n/g, '<br>') + '</blockquote>';
    var bodyText = '\n\n' + header + '\n' + quoted.split(/\r?\n/).map(function (l) { return '> ' + l; }).join('\n');
    var seq = typeof d.seq === 'number' ? d.seq : currentSeq !== null ? currentSeq : null;
    lsSet('mail_compose_draft', JSON.stringify({
      kind: 'reply', to: replyRecipient(d.from), subject: replySubject(d.subject), bodyHtml: bodyHtml,
      bodyText: bodyText, inReplyToSeq: seq, ts: Date.now()
    }));
    return Promise.resolve(L.openCompose());
  }

  window.BtMailView = { open: openMailDetail, current: function () { return currentSeq; } };
  window.replyCurrentMail = replyCurrentMail;
  window.toggleCurrentSeen = toggleCurrentSeen;
})();
