// The voice-note page: the tenant's recorded meetings with their state, summary and
// transcript, read only.
(function () {
  'use strict';

  var P = window.BtPage;
  var S = window.BtSvcStates;
  var L = window.BtSvcList;
  var $ = P.$id, text = P.str, el = P.el;
  var BADGES = { processing: '변환중', done: '완료', failed: '실패' };

  // The badge of a note's state: its class (a state that is no single class name, such as
  // one holding a blank, gives none) and its text.
  function badge(status) {
    var s = text(status);
    return { cls: /^\S+$/.test(s) ? s : '', text: Object.prototype.hasOwnProperty.call(BADGES, s) ? BADGES[s] : s };
  }

  function listTitle(n) { return text(n.title) || text(n.original_name) || '음성 노트'; }

  // The labelled boxes of a note's detail, in their order: [label, text].
  function detailBoxes(n) {
    var boxes = [];
    if (n.status === 'failed' && text(n.error_msg)) boxes.push(['오류', text(n.error_msg)]);
    if (text(n.summary)) boxes.push(['요약', text(n.summary)]);
    if (text(n.transcript)) boxes.push(['전체 전사', text(n.transcript)]);
    if (n.status === 'processing') boxes.push(['상태', '변환 중입니다…']);
    return boxes;
  }

  function noteCard(n) {
    var card = el('button', 'svc-card');
    card.type = 'button';
    card.setAttribute('data-id', text(n.id));
    var top = el('div', 'svc-card-top');
    top.appendChild(el('span', 'svc-card-title', listTitle(n)));
    var b = badge(n.status);
    var chip = el('span', 'svc-badge', b.text);
    if (b.cls) chip.classList.add(b.cls);
    top.appendChild(chip);
    card.appendChild(top);
    var preview = text(n.summary) || text(n.transcript_preview);
    if (preview) card.appendChild(el('div', 'svc-card-preview', preview));
    card.addEventListener('click', function () { openNote(n.id); });
    return card;
  }

  function drawList(notes) { L.drawList($('vList'), notes, '녹음이 없습니다.', noteCard); }

  function loadList() {
    return L.loadList($('vList'), '/brim/voice/list?size=100', 'notes', drawList, '녹음 목록을 불러오지 못했습니다', loadList);
  }

  function openNote(id) {
    return S.get('/brim/voice/' + encodeURIComponent(text(id))).then(function (res) {
      var d = S.answered(res);
      var n = d && d.note;
      if (!n || typeof n !== 'object') throw new Error('voice note ' + (res && res.status));
      $('vTitle').textContent = text(n.title) || '음성 노트';
      var boxes = $('vBoxes');
      boxes.textContent = '';
      detailBoxes(n).forEach(function (box) {
        var sec = el('section', 'svc-box' + (box[0] === '오류' ? ' is-error' : ''));
        sec.appendChild(el('h3', 'svc-box-label', box[0]));
        sec.appendChild(el('div', 'svc-box-text', box[1]));
        boxes.appendChild(sec);
      });
      L.openLayer($('vDetail'));
    }).catch(function () { S.notice($('vToast'), '녹음을 불러오지 못했습니다'); });
  }

  function closeNote() { L.closeLayer($('vDetail')); }

  $('vBack').addEventListener('click', closeNote);
  var ready = loadList();
  window.BtVoice = { badge: badge, detailBoxes: detailBoxes, openNote: openNote, closeNote: closeNote, reload: loadList, ready: ready };
})();
