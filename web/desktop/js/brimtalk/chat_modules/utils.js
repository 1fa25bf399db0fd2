// ChatUtils: the room window's formatting helpers: Markdown escaping, safe addresses, date and time
// texts, message-text formatting (links, mentions, bot Markdown, share cards), collapsing
// long bubbles, lazy avatars and scrolling to the end.
//
// Only the formatters here emit markup, and each escapes its input first. Addresses that
// come from messages become links or sources only when they are http or https.
(function () {
  'use strict';

  var BtRoom = window.BtRoom;
  var COLLAPSE_PX = 500;

  // The page-wide helpers are BtPage's; the modules take them from there.
  var P = window.BtPage, str = P.str, escapeHtml = P.escapeHtml, initialOf = P.initialOf, pad2 = P.pad2;
  // & < > only (the Markdown dialect's escape).
  function escapeLite(v) { return str(v).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;'); }

  // A server or message location re-based onto the tenant (resolveFileUrl), answered only
  // when it is an absolute http or https address; '' otherwise.
  function safeHttpUrl(url) {
    var u = str(url).trim();
    if (!u) return '';
    if (typeof window.resolveFileUrl === 'function') u = str(window.resolveFileUrl(u));
    return /^https?:\/\/[^\s]/i.test(u) ? u : '';
  }
  // A picture address for a bubble: a safe http(s) address, else `fallback` (our own pictures).
  function safeImageUrl(url, fallback) { return safeHttpUrl(url) || str(fallback); }

  function defaultAvatar(n) {
    var x = Number(n);
    var k = isFinite(x) ? (Math.abs(Math.trunc(x)) % 6) + 1 : 5;
    return './img/renewal/user0' + k + '.jpg';
  }

  // ---- dates -----------------------------------------------------------------------------
  function parseDate(text) {
    var t = str(text).trim();
    if (!t) return null;
    var d = new Date(t.replace(' ', 'T'));
    return isNaN(d.getTime()) ? null : d;
  }
  // Milliseconds of a date text; NaN when it is none.
  function timeOf(text) {
    var d = parseDate(text);
    return d ? d.getTime() : NaN;
  }
  // "2024-03-05 ..." -> "2024년 3월 5일".
  function getDayView(text) {
    var t = str(text);
    if (!t) return '';
    var day = t.replace('T', ' ').split(' ')[0];
    var p = day.split('-');
    if (p.length < 3) return day;
    return Number(p[0]) + '년 ' + Number(p[1]) + '월 ' + Number(p[2]) + '일';
  }
  // "15:05" -> "3:05 오후". One formatter for the page: building one per bubble is slow.
  var clock = null;
  function dayFormat(text) {
    var d = parseDate(text);
    if (!d) return '';
    if (!clock) clock = new Intl.DateTimeFormat('en-US', { hour: 'numeric', minute: '2-digit' });
    return clock.format(d).toLowerCase().replace('am', '오전').replace('pm', '오후');
  }
  function getTodayString() {
    var d = new Date();
    return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) + ' ' +
      pad2(d.getHours()) + ':' + pad2(d.getMinutes()) + ':' + pad2(d.getSeconds());
  }

  // ---- message text ------------------------------------------------------------------------
  // URLs in text that is already escaped (&, <, >, " as entities).
  var URL_RE = /https?:\/\/[^\s<>"'&]+(?:&amp;[^\s<>"'&]*)*/gi;
  function linkEscaped(escaped) {
    return escaped.replace(URL_RE, function (u) {
      return '<a href="' + u + '" target="_blank" rel="noopener noreferrer" class="chat-link">' + u + '</a>';
    });
  }
  function linkifyText(text) {
    var t = str(text);
    if (!t) return '';
    return linkEscaped(t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;'));
  }
  function firstUrl(text) {
    var m = /(?:^|\s)(https?:\/\/\S+)/i.exec(str(text));
    return m ? m[1] : '';
  }

  // @name runs that name a member of the room (exact `user_nm`) wrapped in span.mention.
  var namesFor = { list: null, size: -1, names: {} };
  function memberNames(list) {
    if (namesFor.list !== list || namesFor.size !== list.length) {
      var names = {};
      list.forEach(function (u) { if (u && u.user_nm) names[escapeLite(u.user_nm).replace(/"/g, '&quot;')] = true; });
      namesFor = { list: list, size: list.length, names: names };
    }
    return namesFor.names;
  }
  function highlightMentions(html, members) {
    var text = str(html);
    if (text.indexOf('@') < 0) return text;
    var names = memberNames(members || (Array.isArray(BtRoom.members) ? BtRoom.members : []));
    // As the message's mention list reads them: "@" and a member's name anywhere in the text,
    // right after another character too ("x@홍길동"); never inside a tag.
    return text.replace(/(<[^>]*>)|@([^\s<@]+)/g, function (all, tag, name) {
      return !tag && names[name] ? '<span class="mention">@' + name + '</span>' : all;
    });
  }

  // ---- bot Markdown ----------------------------------------------------------------------------
  function inlineStyles(escaped) {
    return linkEscaped(escaped
      .replace(/&lt;br\s*\/?&gt;/gi, '<br>')
      .replace(/\*\*\*(.+?)\*\*\*/g, '<strong><em>$1</em></strong>')
      .replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>')
      .replace(/\*(.+?)\*/g, '<em>$1</em>'));
  }

  var SEPARATOR_RE = /^\|(\s*:?-{2,}:?\s*\|){1,}\s*:?-{2,}:?\s*\|?$/;
  function tableHtml(lines) {
    var sep = -1;
    for (var i = 0; i < lines.length; i++) if (SEPARATOR_RE.test(lines[i])) { sep = i; break; }
    var head = null, rows;
    if (sep === 1) { head = lines[0]; rows = lines.slice(2); } else if (sep === 0) { rows = lines.slice(1); } else { rows = lines; }
    function cells(line) {
      return line.replace(/^\|/, '').replace(/\|$/, '').split('|').map(function (c) { return inlineStyles(c.trim()); });
    }
    var out = '<table class="bot-table">';
    if (head !== null) out += '<thead><tr>' + cells(head).map(function (c) { return '<th>' + c + '</th>'; }).join('') + '</tr></thead>';
    // Every line after the header's separator is a row, a later separator line too.
    out += '<tbody>' + rows.map(function (r) {
      return '<tr>' + cells(r).map(function (c) { return '<td>' + c + '</td>'; }).join('') + '</tr>';
    }).join('') + '</tbody></table>';
    return out;
  }

  function renderBotMarkdown(text) {
    var t = str(text);
    if (!t) return '';
    var held = [];
    function hold(html) { held.push(html); return '\u0000' + (held.length - 1) + '\u0000'; }
    t = t.replace(/\u0000/g, '');
    t = t.replace(/```(\w*)\n?([\s\S]*?)```/g, function (all, lang, code) {
      return hold('<pre class="bot-code-block"><code>' + escapeLite(code).trim() + '</code></pre>');
    });
    // Inline code may run over a line break (its lines become one).
    t = t.replace(/`([^`]+)`/g, function (all, code) { return hold('<code class="bot-inline-code">' + escapeLite(code) + '</code>'); });
    t = escapeLite(t);

    // tables: runs of two or more lines that start and end with a bar
    var lines = t.split('\n');
    var out = [];
    for (var i = 0; i < lines.length;) {
      var j = i;
      while (j < lines.length && /^\|.*\|\s*$/.test(lines[j])) j++;
      if (j - i >= 2) {
        var block = lines.slice(i, j).map(function (l) { return l.trim(); }).filter(Boolean);
        out.push(block.length >= 2 ? hold(tableHtml(block)) : lines.slice(i, j).join('\n'));
        i = j;
      } else { out.push(lines[i]); i++; }
    }
    lines = out.join('\n').split('\n');

    var html = '', list = null;
    function close() { if (list) { html += list === 'ul' ? '</ul>' : '</ol>'; list = null; } }
    lines.forEach(function (line) {
      var m;
      if ((m = /^(#{1,3}) (.*)$/.exec(line))) {
        close(); html += '<div class="bot-h' + m[1].length + '">' + inlineStyles(m[2]) + '</div>';
      } else if (/^(?:-{3,}|\*{3,}|_{3,})$/.test(line.trim())) {
        close(); html += '<hr class="bot-hr">';
      } else if ((m = /^(\s*)[-*] (.*)$/.exec(line))) {
        if (list !== 'ul') { close(); html += '<ul class="bot-list">'; list = 'ul'; }
        html += '<li' + (m[1].length >= 2 ? ' class="bot-list-nested"' : '') + '>' + inlineStyles(m[2]) + '</li>';
      } else if ((m = /^\s*\d+\. (.*)$/.exec(line))) {
        if (list !== 'ol') { close(); html += '<ol class="bot-ordered-list">'; list = 'ol'; }
        html += '<li>' + inlineStyles(m[1]) + '</li>';
      } else if (/^\u0000\d+\u0000$/.test(line.trim())) {
        close(); html += line.trim();
      } else if (line.trim()) {
        close(); html += '<p class="bot-p">' + inlineStyles(line) + '</p>';
      } else {
        close(); html += '<div class="bot-spacer"></div>';
      }
    });
    close();
    return html.replace(/\u0000(\d+)\u0000/g, function (all, n) { return held[Number(n)]; });
  }

  // ---- share cards -------------------------------------------------------------------------------
  function renderShareCard(text) {
    var lines = str(text).split('\n').map(function (l) { return l.trim(); });
    var l0 = lines[0] || '';
    if (l0.indexOf('📋') === 0 && (l0.indexOf('폼 참여 요청') >= 0 || l0.indexOf('설문 참여 요청') >= 0)) {
      var title = lines[1] || '폼';
      var link = safeHttpUrl(firstUrl(text));
      var kind = l0.indexOf('설문 참여 요청') >= 0 ? '설문 참여 요청' : '폼 참여 요청';
      return '<div class="bt-share-card bt-share-survey">' +
        '<div class="bt-share-head"><div class="bt-share-icon" aria-hidden="true">📋</div><div class="bt-share-who">' +
        '<div class="bt-share-kind">' + escapeHtml(kind) + '</div>' +
        '<div class="bt-share-title">' + escapeHtml(title) + '</div></div></div>' +
        '<div class="bt-share-actions"><button type="button" class="bt-share-go" data-url="' + escapeHtml(link) + '">참여하기 ›</button></div></div>';
    }
    if (l0.indexOf('📇') === 0 && l0.indexOf('명함 공유') >= 0) {
      var name = lines[1] || '', org = lines[2] || '', phone = '', mail = '';
      lines.slice(3).forEach(function (l) {
        if (!phone && (l.indexOf('☎') === 0 || l.indexOf('📞') === 0)) phone = l.replace(/^(☎️?|📞)\s*/, '');
        if (!mail && l.indexOf('✉') === 0) mail = l.replace(/^✉️?\s*/, '');
      });
      // The phone and the mail are two actions of their own, side by side under the card's head.
      var actions = '';
      if (phone) actions += '<button type="button" class="bt-share-act bt-share-phone" data-phone="' + escapeHtml(phone) + '" title="번호 복사">' +
        '<span aria-hidden="true">📞</span> <span class="bt-act-label">' + escapeHtml(phone) + '</span></button>';
      if (mail) actions += '<button type="button" class="bt-share-act bt-share-mail" data-mail="' + escapeHtml(mail) + '" title="' + escapeHtml(mail) + '">' +
        '<span aria-hidden="true">✉</span> <span class="bt-act-label">메일</span></button>';
      return '<div class="bt-share-card bt-share-namecard">' +
        '<div class="bt-share-head"><div class="bt-share-avatar" aria-hidden="true">' + escapeHtml(initialOf(name)) + '</div><div class="bt-share-who">' +
        '<div class="bt-share-name">' + escapeHtml(name || '명함') + '</div>' +
        (org ? '<div class="bt-share-org">' + escapeHtml(org) + '</div>' : '') + '</div></div>' +
        (actions ? '<div class="bt-share-actions">' + actions + '</div>' : '') + '</div>';
    }
    return null;
  }

  // Card actions.
  function btOpenSurvey(url) {
    var u = safeHttpUrl(url);
    if (!u) return;
    try {
      window.HostAPI.invoke('open_external_window', { label: 'survey_window', url: u, title: 'FORM' });
    } catch (e) {
      window.open(u, '_blank', 'noopener');
    }
  }
  function btCopyPhone(el, number) {
    var done = function () {
      var label = el && (el.querySelector('.bt-act-label') || el);
      if (!label) return;
      var old = label.textContent;
      label.textContent = '복사됨';
      setTimeout(function () { label.textContent = old; }, 1200);
    };
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(str(number)).then(done, function () {});
      return;
    }
    var ta = document.createElement('textarea');
    ta.value = str(number);
    document.body.appendChild(ta);
    ta.select();
    var ok = false;
    try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
    ta.remove();
    if (ok) done();
  }
  function btMailTo(address) {
    var a = str(address).trim();
    if (!a) return;
    try { window.localStorage.setItem('mail_compose_draft', JSON.stringify({ to: a, ts: Date.now() })); } catch (e) { /* ignored */ }
    if (window.HostAPI && typeof window.HostAPI.openMailComposeWindow === 'function') window.HostAPI.openMailComposeWindow();
    else window.location.href = 'mailto:' + encodeURIComponent(a).replace(/%40/g, '@');
  }
  // Card actions are listeners, never inline script: the values ride in data-* attributes.
  document.addEventListener('click', function (e) {
    var t = e.target && e.target.closest ? e.target : null;
    if (!t) return;
    var go = t.closest('.bt-share-go');
    if (go) { e.stopPropagation(); btOpenSurvey(go.getAttribute('data-url')); return; }
    var phone = t.closest('.bt-share-phone');
    if (phone) { e.stopPropagation(); btCopyPhone(phone, phone.getAttribute('data-phone')); return; }
    var mail = t.closest('.bt-share-mail');
    if (mail) { e.stopPropagation(); btMailTo(mail.getAttribute('data-mail')); }
  });

  // ---- after drawing ------------------------------------------------------------------------------
  // Whether a bubble's text can never grow past the collapse height, known from the text alone:
  // each line wraps at the narrowest width a bubble of this window gets and every character is
  // taken as wide as the widest glyph (an emoji, 1.3 em). Such texts are drawn already
  // `processed`, so `msgShorten` reads no layout for them: a read inside a timeline whose far
  // bubbles skip layout costs a layout of its own, seconds for a long room.
  var BUBBLE_FONT_PX = 14, WIDEST_EM = 1.3;
  function surelyShort(text, bot) {
    var t = str(text);
    var width = Math.max(120, ((window.innerWidth || 0) - 48) * 0.7 - 24);
    var perRow = Math.max(6, Math.floor(width / (BUBBLE_FONT_PX * WIDEST_EM)));
    // Text: 1.5 line height, under 500 px with room to spare. Bot Markdown: every source line
    // may be a heading or a list item with margins (at most 44 px) and wraps; tables and code
    // blocks are measured.
    if (bot && /\||```/.test(t)) return false;
    var rowPx = bot ? 28 : 24, linePx = bot ? 16 : 0;
    var lines = t.split(bot ? /\n|<br\s*\/?>/i : '\n'), px = 0;
    for (var i = 0; i < lines.length; i++) {
      px += linePx + rowPx * Math.max(1, Math.ceil(lines[i].length / perRow));
      if (px > COLLAPSE_PX) return false;
    }
    return true;
  }

  // `root` (optional) limits the work to parts of the page: one element or a list of them, such
  // as the bubbles of a burst. All heights are read before anything is marked, so the timeline
  // is laid out once.
  function msgShorten(root) {
    var sel = '.collapsible-text:not(.processed), .bot-msg-content:not(.processed)';
    var roots = Array.isArray(root) ? root : [root && root.querySelectorAll ? root : document];
    var els = [];
    roots.forEach(function (r) { els.push.apply(els, r.querySelectorAll(sel)); });
    var tall = els.map(function (el) { return el.scrollHeight > COLLAPSE_PX; });
    els.forEach(function (el, i) {
      if (tall[i]) {
        el.classList.add('collapsed');
        var more = el.parentNode && el.parentNode.querySelector('.btn-more');
        if (more) more.style.display = '';
      }
      el.classList.add('processed');
    });
  }

  // One probe per picture address for the page: many bubbles share an avatar.
  var probes = {};
  function probe(url) {
    if (!probes[url]) {
      probes[url] = new Promise(function (resolve) {
        var img = new Image();
        img.onload = function () { resolve(true); };
        img.onerror = function () { resolve(false); };
        img.src = url;
      });
    }
    return probes[url];
  }
  function cssUrl(u) { return 'url("' + u.replace(/["\\\n]/g, '') + '")'; }
  function applyLazyLoading(root) {
    (root && root.querySelectorAll ? root : document).querySelectorAll('.lazy-load[data-bg]:not(.loaded)').forEach(function (el) {
      var bg = el.getAttribute('data-bg');
      if (!el.style.backgroundImage) el.style.backgroundImage = cssUrl(bg);
      el.classList.add('loaded');
      probe(bg).then(function (ok) {
        var fb = el.getAttribute('data-fallback');
        if (!ok && fb && fb !== bg) {
          el.setAttribute('data-bg', fb);
          el.style.backgroundImage = cssUrl(fb);
        }
      });
    });
  }

  // The empty-room placeholder is drawn as the timeline's whole content, so it can only sit
  // among its first children (bot indicators come after it): looking there, not through the
  // thousands of bubbles of a full room, keeps each live message cheap.
  function dropEmptyPlaceholder(box) {
    for (var el = box && box.firstElementChild, n = 0; el && n < 4; el = el.nextElementSibling, n++) {
      if (el.classList.contains('chat-empty-placeholder')) { el.remove(); return; }
    }
  }

  function chatScroll() {
    [document.getElementById('chating'), document.querySelector('.contact-chat')].forEach(function (el) {
      if (el && el.scrollHeight > el.clientHeight) el.scrollTop = el.scrollHeight;
    });
  }
  // Runs `fn` in the next frame (16 ms later where the page draws no frames).
  function nextFrame(fn) { return (window.requestAnimationFrame || function (f) { return setTimeout(f, 16); })(fn); }

  // ---- shared by the room modules -----------------------------------------------------------
  function notify(title, text, icon) { return P.inform(title, text, icon || 'info'); }
  // Whether one of the page's modal layers (given by id) is showing.
  function shown(id) {
    var el = document.getElementById(id);
    if (!el) return false;
    if (el.classList.contains('active') || el.classList.contains('open')) return true;
    var d = el.style.display;
    return d !== '' && d !== 'none';
  }
  // One of the room's modal layers, by id: the element on the page or a new `div.<cls>` at the
  // end of the body, filled with `html` unless it already holds `marker` (a selector); `wire`
  // gets the element after each filling, to add its listeners.
  function modalLayer(id, cls, marker, html, wire) {
    var m = document.getElementById(id);
    if (m && m.querySelector(marker)) return m;
    if (!m) {
      m = P.el('div', cls);
      m.id = id;
      document.body.appendChild(m);
    }
    m.innerHTML = html;
    if (wire) wire(m);
    return m;
  }
  // Lets the page scroll again unless one of `ids` is still showing.
  function releaseScroll(ids) {
    if (!(ids || []).some(shown)) document.body.style.overflow = '';
  }
  // Local date texts: YYYY-MM-DD.
  function localDate(d) {
    d = d || new Date();
    return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
  }
  // A name safe for a file: \ / : * ? " < > | become "_".
  function safeFileName(name) { return str(name).replace(/[\\/:*?"<>|]/g, '_'); }
  window.ChatUtils = {
    escapeLite: escapeLite, safeHttpUrl: safeHttpUrl, safeImageUrl: safeImageUrl, defaultAvatar: defaultAvatar,
    getDayView: getDayView, timeOf: timeOf, dayFormat: dayFormat, getTodayString: getTodayString,
    linkifyText: linkifyText, firstUrl: firstUrl, highlightMentions: highlightMentions,
    renderBotMarkdown: renderBotMarkdown, renderShareCard: renderShareCard,
    msgShorten: msgShorten, surelyShort: surelyShort, applyLazyLoading: applyLazyLoading, chatScroll: chatScroll, nextFrame: nextFrame, dropEmptyPlaceholder: dropEmptyPlaceholder,
    notify: notify, shown: shown, modalLayer: modalLayer,
    releaseScroll: releaseScroll, localDate: localDate, safeFileName: safeFileName
  };
  window.btOpenSurvey = btOpenSurvey;
  window.btCopyPhone = btCopyPhone;
  window.btMailTo = btMailTo;
})();
