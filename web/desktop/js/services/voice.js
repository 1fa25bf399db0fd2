// The voice-note page: the tenant's recorded meetings with their state, summary and
// transcript, read only.
(function () {
  'use strict';

  var P = window.BtPage;
  var S = window.BtSvcStates;
  var L = window.BtSvcList;
  var $id = P.$id, str = P.str, el = P.el;
  var BADGES = { processing: '변환중', done: '완료', failed: '실패' };

  // The badge of a note's state: its class (a state that is no single class name, such as
  // one holding a blank, gives none) and its text.
  function badge(status) {
    var s = str(status);
    return { cls: /^\S+$/.test(s) ? s : '', text: Object.prototype.hasOwnProperty.call(BADGES, s) ? BADGES[s] : s };
  }

  function listTitle(n) { return str(n.title) || str(n.original_name) || '음성 노트'; }

  // The labelled boxes of a note's detail, in their order: [label, text].
  function detailBoxes(n) {
    var boxes = [];
    if (n.status === 'failed' && str(n.error_msg)) boxes.push(['오류', str(n.error_msg)]);
    if (str(n.summary)) boxes.push(['요약', str(n.summary)]);
    if (str(n.transcript)) boxes.push(['전체 전사', str(n.transcript)]);
    if (n.status === 'processing') boxes.push(['상태', '변환 중입니다…']);
    return boxes;
  }

  function noteCard(n) {
    var card = el('button', 'svc-card');
    card.type = 'button';
    card.setAttribute('data-id', str(n.id));
    var top = el('div', 'svc-card-top');
    top.appendChild(el('span', 'svc-card-title', listTitle(n)));
    var b = badge(n.status);
    var chip = el('span', 'svc-badge', b.text);
    if (b.cls) chip.classList.add(b.cls);
    top.appendChild(chip);
    card.appendChild(top);
    var preview = str(n.summary) || str(n.transcript_preview);
    if (preview) card.appendChild(el('div', 'svc-card-preview', preview));
    card.addEventListener('click', function () { openNote(n.id); });
    return card;
  }

  function drawList(notes) { L.drawList($id('vList'), notes, '녹음이 없습니다.', noteCard); }

  function loadList() {
    return L.loadList($id('vList'), '/brim/voice/list?size=100', 'notes', drawList, '녹음 목록을 불러오지 못했습니다', loadList);
  }

  function openNote(id) {
    return S.get('/brim/voice/' + encodeURIComponent(str(id))).then(function (res) {
      var d = S.answered(res);
      var n = d && d.note;
      if (!n || typeof n !== 'object') throw new Error('voice note ' + (res && res.status));
      $id('vTitle').textContent = str(n.title) || '음성 노트';
      var boxes = $id('vBoxes');
      boxes.textContent = '';
      detailBoxes(n).forEach(function (box) {
        var sec = el('section', 'svc-box' + (box[0] === '오류' ? ' is-error' : ''));
        sec.appendChild(el('h3', 'svc-box-label', box[0]));
        sec.appendChild(el('div', 'svc-box-text', box[1]));
        boxes.appendChild(sec);
      });
      L.openLayer($id('vDetail'));
    }).catch(function () { S.notice($id('vToast'), '녹음을 불러오지 못했습니다'); });
  }

  function closeNote() { L.closeLayer($id('vDetail')); }

  $id('vBack').addEventListener('click', closeNote);
  var ready = loadList();
  window.BtVoice = { badge: badge, detailBoxes: detailBoxes, openNote: openNote, closeNote: closeNote, reload: loadList, ready: ready };
})();
