// The business-card page: the tenant's card book with search, a card's details and memos,
// copying a number, mailing through the compose window, the website in a window of its
// own, and sharing a card into a room.
(function () {
  'use strict';

  var P = window.BtPage;
  var S = window.BtSvcStates;
  var L = window.BtSvcList;
  var $id = P.$id, str = P.str, el = P.el, api = P.api, initialOf = P.initialOf;
  var SEARCH_DELAY_MS = 300;
  var current = null;
  var searchTimer = null;

  function texts(v) { return Array.isArray(v) ? v.map(str).filter(function (s) { return s; }) : []; }

  function notice(msg) { S.notice($id('cToast'), msg); }

  // The avatar colour of a card: the service colour of its numeric id (a number, or a text of
  // digits); any other id counts as 0.
  function colorOf(id) {
    return P.serviceColor(typeof id === 'number' ? id : (typeof id === 'string' && /^\s*-?\d+\s*$/.test(id) ? Number(id) : 0));
  }


  function companyLine(card) {
    var company = str(card.company), title = str(card.title);
    if (company && title) return company + ' / ' + title;
    return company || title;
  }

  // The share text of a card: one line per item, empty ones left out.
  function shareText(card) {
    var lines = ['📇 명함 공유', str(card.name), companyLine(card)];
    texts(card.phones).forEach(function (p) { lines.push('☎ ' + p); });
    texts(card.emails).forEach(function (m) { lines.push('✉ ' + m); });
    if (str(card.address)) lines.push('📍 ' + str(card.address));
    if (str(card.website)) lines.push('🌐 ' + str(card.website));
    return lines.filter(function (l) { return l; }).join('\n');
  }

  // The address a website opens at: "http://" goes before a text without a scheme (a colon
  // followed by a port number is no scheme); null when the result is not an http or https
  // address, which the page then only shows.
  function websiteAddress(site) {
    var s = str(site).trim();
    if (!s) return null;
    if (!/^[a-z][a-z0-9+.-]*:(?!\d)/i.test(s)) s = 'http://' + s;
    var u;
    try { u = new URL(s); } catch (e) { return null; }
    if ((u.protocol !== 'http:' && u.protocol !== 'https:') || !u.hostname) return null;
    return s;
  }

  function cardRow(c) {
    var row = el('button', 'svc-row');
    row.type = 'button';
    row.setAttribute('data-id', str(c.id));
    var av = el('span', 'svc-avatar', initialOf(c.name));
    av.style.background = colorOf(c.id);
    row.appendChild(av);
    var body = el('span', 'svc-row-body');
    body.appendChild(el('span', 'svc-row-name', str(c.name) || '(이름 없음)'));
    var sub = [str(c.company), str(c.title)].filter(function (s) { return s; }).join(' · ');
    body.appendChild(el('span', 'svc-row-sub', sub));
    row.appendChild(body);
    row.addEventListener('click', function () { openCard(c.id); });
    return row;
  }

  function drawList(cards) { L.drawList($id('cList'), cards, '명함이 없습니다.', cardRow); }

  function loadList(q) {
    var path = '/brim/cards/list' + (q ? '?q=' + encodeURIComponent(q) : '');
    return L.loadList($id('cList'), path, 'cards', drawList, '명함 목록을 불러오지 못했습니다', function () { loadList(q); });
  }

  function search() {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(function () { loadList($id('cSearch').value.trim()); }, SEARCH_DELAY_MS);
  }

  function fieldRow(label, value, button) {
    var row = el('div', 'svc-field');
    row.appendChild(el('span', 'svc-field-label', label));
    row.appendChild(el('span', 'svc-field-value', value));
    if (button) {
      var b = el('button', 'ds-btn ds-btn--soft ds-btn--sm', button.text);
      b.type = 'button';
      b.addEventListener('click', button.run);
      row.appendChild(b);
    }
    return row;
  }

  // Copies through the page's clipboard (the shell grants pages only image writes).
  function copyText(value) {
    var viaApi = navigator.clipboard && typeof navigator.clipboard.writeText === 'function'
      ? navigator.clipboard.writeText(value) : Promise.reject(new Error('no clipboard'));
    return Promise.resolve(viaApi).catch(function () {
      var area = document.createElement('textarea');
      area.value = value;
      area.setAttribute('readonly', '');
      area.style.position = 'fixed';
      area.style.opacity = '0';
      document.body.appendChild(area);
      area.select();
      var ok = false;
      try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
      area.remove();
      if (!ok) throw new Error('copy refused');
    }).then(function () { notice('복사했습니다'); }, function () { notice('복사하지 못했습니다'); });
  }

  function mailTo(address) {
    // A storage that refuses leaves the compose page empty.
    P.lsSet('mail_compose_draft', JSON.stringify({ to: address, ts: Date.now() }));
    return Promise.resolve().then(function () { return api().invoke('open_mail_compose_window', {}); })
      .catch(function (e) { console.error('[cards] 메일 쓰기 창 열기 실패:', e); notice('메일 쓰기 창을 열지 못했습니다'); });
  }

  function openWebsite(card, address) {
    var label = 'card_site_' + str(card.id).replace(/[^A-Za-z0-9_-]/g, '_');
    return Promise.resolve().then(function () {
      return api().invoke('open_external_window', { label: label, url: address, title: str(card.name) ? str(card.name) + ' - 웹사이트' : '웹사이트' });
    }).catch(function (e) { console.error('[cards] 웹사이트 창 열기 실패:', e); notice('웹사이트를 열지 못했습니다'); });
  }

  function drawCard(card) {
    $id('cTitle').textContent = str(card.name) || '명함';
    var box = $id('cFields');
    box.textContent = '';
    [['회사', 'company'], ['부서', 'department'], ['직함', 'title'], ['주소', 'address']].forEach(function (f) {
      if (str(card[f[1]])) box.appendChild(fieldRow(f[0], str(card[f[1]])));
    });
    texts(card.phones).forEach(function (p) {
      box.appendChild(fieldRow('전화', p, { text: '복사', run: function () { copyText(p); } }));
    });
    texts(card.emails).forEach(function (m) {
      box.appendChild(fieldRow('메일', m, { text: '메일', run: function () { mailTo(m); } }));
    });
    if (str(card.website)) {
      var address = websiteAddress(card.website);
      box.appendChild(fieldRow('웹', str(card.website),
        address ? { text: '열기', run: function () { openWebsite(card, address); } } : null));
    }
    box.style.display = box.childNodes.length ? '' : 'none';
    $id('cMemos').textContent = '';
  }

  function loadMemos(id) {
    var mine = function () { return current && str(current.id) === str(id); };
    return S.get('/brim/cards/' + encodeURIComponent(str(id)) + '/memos').then(function (res) {
      if (!mine()) return;
      var d = S.answered(res);
      if (!d || !Array.isArray(d.memos)) throw new Error('memos ' + (res && res.status));
      $id('cMemos').textContent = '';
      d.memos.forEach(function (m) {
        if (!m || typeof m !== 'object') return;
        var item = el('div', 'svc-memo');
        item.appendChild(el('div', 'svc-memo-text', str(m.content)));
        item.appendChild(el('div', 'svc-memo-date', str(m.created_at)));
        $id('cMemos').appendChild(item);
      });
    }).catch(function () {
      if (mine()) S.errorState($id('cMemos'), '메모를 불러오지 못했습니다', function () { loadMemos(id); });
    });
  }

  function openCard(id) {
    return S.get('/brim/cards/' + encodeURIComponent(str(id))).then(function (res) {
      var d = S.answered(res);
      var card = d && d.card;
      if (!card || typeof card !== 'object') throw new Error('card ' + (res && res.status));
      current = card;
      drawCard(card);
      L.openLayer($id('cDetail'));
      return loadMemos(card.id === undefined ? id : card.id);
    }).catch(function () { notice('명함을 불러오지 못했습니다'); });
  }

  function closeCard() { L.closeLayer($id('cDetail')); }

  function share() {
    var sheet = window.BtShareSheet;
    if (!current || !sheet || typeof sheet.open !== 'function') return;
    var card = current;
    var sub = (str(card.name) || '명함') + (str(card.company) ? ' · ' + str(card.company) : '');
    sheet.open(sub, function (room, name) {
      Promise.resolve().then(function () { return sheet.sendText(room, name, shareText(card)); }).then(function () {
        sheet.showResult(room && room.ch_idx, name);
      }, function () { sheet.showFailure('공유에 실패했습니다.'); });
    });
  }

  $id('cSearch').addEventListener('input', search);
  $id('cBack').addEventListener('click', closeCard);
  $id('cShare').addEventListener('click', share);
  var ready = loadList('');

  window.BtCards = {
    colorOf: colorOf, initialOf: initialOf, shareText: shareText, websiteAddress: websiteAddress,
    openCard: openCard, closeCard: closeCard, share: share, copyText: copyText, ready: ready,
    current: function () { return current; }
  };
})();
