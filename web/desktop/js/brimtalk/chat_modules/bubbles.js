// ChatBubbles: the markup of the room window's timeline: one message as its list item (text,
// bot Markdown, share card, attachments, deletion marker, system line), the day lines, and the
// groups of one sender's consecutive messages. Every text of a message is escaped first.
(function () {
  'use strict';

  var BtRoom = window.BtRoom;
  var U = window.ChatUtils;
  var P = window.BtPage, str = P.str;
  var me = P.me;


  function isSystem(r) { return r.sender === 0 || r.sender === '0' || r.sender === 'system' || r.type === 'system'; }

  function extOf(name) {
    var m = /\.([A-Za-z0-9]{1,8})$/.exec(str(name));
    return m ? m[1] : '';
  }

  function attachmentParts(r) {
    var out = '';
    BtRoom.mediaOf('images', r.msg_idx).forEach(function (f) {
      var pos = BtRoom.images.indexOf(f);
      var s = window.SyncCore.imageBubbleSource(f) || {};
      var src = U.safeHttpUrl(s.src), full = U.safeHttpUrl(s.fallback);
      var size = s.width && s.height ? ' width="' + Number(s.width) + '" height="' + Number(s.height) + '"' : '';
      out += '<li class="msg-setting-main msg-part--card"><ul class="auto-gallery"><li class="open_gallery_' + pos + '" data-gallery="' + pos +
        '" style="max-width:200px;max-height:200px;border-radius:10px;overflow:hidden">' +
        '<img class="bt-media-img" loading="lazy" style="width:100%;height:100%;object-fit:cover" src="' +
        P.escapeHtml(src || './img/renewal/perror.svg') + '"' + (full ? ' data-full="' + P.escapeHtml(full) + '"' : '') + size + ' alt=""></li></ul></li>';
    });
    BtRoom.mediaOf('videos', r.msg_idx).forEach(function (f) {
      var src = U.safeHttpUrl(f.src);
      out += '<li class="msg-setting-main">' + (src ? '<video class="bt-media-video" style="width:85%;border-radius:10px" controls preload="none"' +
        ' src="' + P.escapeHtml(src) + '" data-name="' + P.escapeHtml(str(f.o_filename)) + '"></video>' : videoFallback(f.o_filename)) + '</li>';
    });
    var sounds = BtRoom.mediaOf('audios', r.msg_idx);
    if (sounds.length) {
      out += '<li class="msg-setting-main">' + sounds.map(function (f) {
        var src = U.safeHttpUrl(f.src || f.path);
        return '<div class="bt-audio" style="width:220px"><div class="bt-audio-name">' + P.escapeHtml(f.o_filename || f.filename || '음성파일.mp3') +
          '</div><audio controls' + (src ? ' src="' + P.escapeHtml(src) + '"' : '') + '></audio></div>';
      }).join('') + '</li>';
    }
    BtRoom.mediaOf('files', r.msg_idx).forEach(function (f) {
      var name = f.o_filename || '파일';
      var ext = extOf(f.o_filename);
      var label = ext ? ext.toUpperCase() : 'FILE';
      var url = P.escapeHtml(U.safeHttpUrl(f.src));
      var data = ' data-url="' + url + '" data-filename="' + P.escapeHtml(name) + '"';
      out += '<li class="msg-setting-main msg-part--card"><div class="document file-attachment" data-ext="' + P.escapeHtml(ext.toLowerCase()) + '">' +
        '<div class="file-icon">' + P.escapeHtml(label) + '</div>' +
        '<div class="file-info"><a class="fileDownLoadBtn file-name"' + data + '>' + P.escapeHtml(name) + '</a>' +
        '<div class="file-kind">' + P.escapeHtml(label) + ' 파일</div></div>' +
        '<button type="button" class="fileDownLoadBtn"' + data + '>다른 이름으로 저장</button>' +
        '<span class="file-open-pair" style="display:none"><button type="button" class="openBtn">열기</button>' +
        '<button type="button" class="openFolderBtn">폴더 열기</button></span>' +
        '<button type="button" class="file-down fileDownLoadBtn" title="다운로드" aria-label="' + P.escapeHtml(name) + ' 다운로드"' + data +
        '><span aria-hidden="true">⬇</span></button></div></li>';
    });
    return out;
  }

  function bodyParts(r) {
    if (r.type === 'deleted') return '<li class="msg-setting-main">' + deletedMarker() + '</li>';
    if (r.type === 'attach') return attachmentParts(r);
    if (r.type !== 'text') return '';
    var bot = isBot(r);
    var msg = str(r.msg);
    var card = msg && !bot ? U.renderShareCard(msg) : null;
    if (card) return '<li class="msg-setting-main msg-part--card">' + card + '</li>';
    // A text that can never reach the collapse height is drawn measured already, without the
    // hidden "전체보기" button it would never show.
    var short = U.surelyShort(msg, bot), done = short ? ' processed' : '';
    var out = '<li class="msg-setting-main">' + (bot
      ? '<div class="bot-msg-content' + done + '">' + U.renderBotMarkdown(msg) + '</div>'
      : '<div class="collapsible-text' + done + '">' + U.highlightMentions(U.linkifyText(msg)) + '</div>') +
      (short ? '' : '<button type="button" class="btn-more" style="display:none">전체보기</button>') + '</li>';
    var url = msg ? U.firstUrl(msg) : '';
    if (url) {
      out += '<li class="msg-setting-main link-preview-item"><div id="link-preview-' + P.escapeHtml(r.msg_idx) +
        '" class="link-preview-container" data-idx="' + P.escapeHtml(r.msg_idx) + '" data-url="' + P.escapeHtml(url) + '"></div></li>';
    }
    return out;
  }
  // What stands in for a video that cannot be loaded: a grey box with the placeholder picture
  // that says so and names the file.
  function videoFallback(name) {
    var n = str(name).trim();
    return '<div class="bt-video-fallback"><img src="./img/renewal/perror.svg" width="60" alt="">' +
      '<span class="bt-video-fallback-text">동영상을 불러오지 못했습니다</span>' +
      (n ? '<span class="bt-video-fallback-name">' + P.escapeHtml(n) + '</span>' : '') + '</div>';
  }

  // Grey italic; the grey is the style sheet's, dark enough to read on either bubble.
  function deletedMarker() { return '<div class="deleted-message" style="font-style:italic">삭제된 메시지입니다</div>'; }

  // Consecutive messages of one sender within GROUP_MS of each other form a group: the first
  // carries the avatar and the name, the ones after it (class `grouped`) only their bubbles.
  var GROUP_MS = 5 * 60 * 1000;
  function isBot(r) { return Number(r.is_bot) === 1 || r.is_bot === true; }
  function joinsGroup(prev, r) {
    if (!prev || !r || isSystem(prev) || isSystem(r)) return false;
    if (str(prev.sender) === '' || str(prev.sender) !== str(r.sender) || isBot(prev) !== isBot(r)) return false;
    if (dayOf(prev) !== dayOf(r)) return false;
    var gap = U.timeOf(r.reg_date) - U.timeOf(prev.reg_date);
    return gap >= 0 && gap <= GROUP_MS;
  }

  // Characters of name and rank that fit beside an avatar in the narrowest window, unclipped.
  var NAME_FITS = 12;
  // Only a name that could be wider than its row clips (with an ellipsis): a clipping box is a
  // layer of its own, and every layer the timeline holds costs each later layout.
  function nameHeading(name, rank) {
    var clip = str(name).length + str(rank).length > NAME_FITS ? ' name-clip' : '';
    return '<span class="sender-name' + clip + '">' + P.escapeHtml(name) + '</span>';
  }

  // `grouped`: the bubble continues the group of the message before it.
  function createMessageItems(rec, myIdx, grouped) {
    var r = rec || {};
    if (typeof r.logo === 'string' && window.resolveFileUrl) r.logo = window.resolveFileUrl(r.logo);
    var id = 'ch_msg_' + P.escapeHtml(r.msg_idx);
    if (isSystem(r)) {
      return '<li id="' + id + '" class="system-message" style="text-align:center"><div class="system-box" style="display:inline-block;border-radius:12px;max-width:80%">' +
        '<div class="system-text" style="font-size:12px;white-space:pre-line">' + P.escapeHtml(r.msg) + '</div>' +
        (r.reg_date ? '<div class="system-time" style="font-size:10px">' + P.escapeHtml(U.dayFormat(r.reg_date)) + '</div>' : '') + '</div></li>';
    }
    var mine = BtRoom.isMine(r, myIdx);
    var bot = isBot(r);
    var cls = (mine ? 'replies' : 'sent') + (bot ? ' bot-message' : '') + (grouped ? ' grouped' : '');
    var head = '';
    if (!mine && !grouped) {
      var who = Number(r.sender !== undefined && r.sender !== null && r.sender !== '' ? r.sender : (r.user_idx || 0));
      var fallback = U.defaultAvatar(who);
      var logo = U.safeHttpUrl(r.logo);
      head = bot
        ? '<div class="profile bot-avatar">🤖</div>'
        : '<div class="profile lazy-load" data-bg="' + P.escapeHtml(logo || fallback) + '" data-fallback="' + P.escapeHtml(fallback) + '"></div>';
    }
    var rank = [r.user_rank, r.user_position].filter(function (x) { return str(x) !== ''; }).join('/');
    var name = mine || grouped ? '' : '<div class="contact-name">' + nameHeading(r.name, rank) + (bot
      ? '<span class="bot-name-tag">BOT</span><span class="bot-time" style="font-size:10px">' + P.escapeHtml(U.dayFormat(r.reg_date)) + '</span>'
      : (rank ? '<span class="contact-rank">(' + P.escapeHtml(rank) + ')</span>' : '')) + '</div>';
    return '<li id="' + id + '" class="' + cls + '"><div class="media">' + head + '<div class="media-body">' + name +
      '<div class="msgtimeWrap"><ul class="msg-box">' + bodyParts(r) + '</ul><span class="msg-time">' + P.escapeHtml(U.dayFormat(r.reg_date)) +
      '</span></div></div></div></li>';
  }

  function separator(r) { return '<li class="line"><span>' + P.escapeHtml(U.getDayView(r.reg_date)) + '</span></li>'; }
  function dayOf(r) { return U.getDayView(r && r.reg_date); }

  function listHtml(list) {
    var html = '', prev = null;
    list.forEach(function (r) {
      var divided = prev === null || dayOf(r) !== dayOf(prev);
      if (divided) html += separator(r);
      html += createMessageItems(r, me().user_idx, !divided && joinsGroup(prev, r));
      prev = r;
    });
    return html;
  }
  // A drawn bubble that now follows a message of its group (an older page was put before it).
  function joinDrawnGroup(li) {
    if (!li || li.classList.contains('grouped')) return;
    li.classList.add('grouped');
    var avatar = li.querySelector('.media > .profile'), name = li.querySelector('.media-body > .contact-name');
    if (avatar) avatar.remove();
    if (name) name.remove();
  }

  window.ChatBubbles = {
    createMessageItems: createMessageItems, listHtml: listHtml, separator: separator, dayOf: dayOf,
    joinsGroup: joinsGroup, joinDrawnGroup: joinDrawnGroup, nameHeading: nameHeading, deletedMarker: deletedMarker,
    videoFallback: videoFallback
  };
})();
