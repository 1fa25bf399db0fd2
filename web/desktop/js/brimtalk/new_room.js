// BtNewRoom: the people page's dialog for a new group room (name, introduction, up to two
// tags) and making the room of the people ticked in the organisation chart: the room is
// announced to its members, opened, the introduction becomes its first notice, and the
// others get an opening push.
(function () {
  'use strict';

  var P = window.BtPeople.page;
  var TAG = P.TAG, ACCENT = P.ACCENT, SWAL_CLASS = P.SWAL_CLASS, NAME_MAX = P.NAME_MAX, TAG_MAX = P.TAG_MAX;
  var tenantServer = window.BtPage.tenantServer, myIdx = window.BtPage.myIdx, tell = P.tell, field = P.field, counter = P.counter;
  var announce = P.announce, sendOpenPush = P.sendOpenPush, routeChattingRoom = P.routeChattingRoom, closeUserPopup = P.closeUserPopup;
  var str = window.BtPage.str, errText = window.BtPage.errText, el = window.BtPage.el, api = window.BtPage.api;

  function ch_name_create() {
    var form = el('div', 'bt-form bt-room-form');
    var name = el('input', 'ds-input swal-room-name');
    name.maxLength = NAME_MAX;
    name.placeholder = '채팅방 이름을 입력해주세요';
    var mark = el('span', 'bt-required', '*');
    var nameField = field('채팅방 이름', name, counter(name, NAME_MAX));
    nameField.querySelector('.bt-field-label').appendChild(mark);
    form.appendChild(nameField);
    var intro = el('textarea', 'ds-textarea swal-room-intro');
    intro.placeholder = '어떤 대화방인지 간단히 소개해주세요';
    intro.rows = 3;
    form.appendChild(field('채팅방 소개', intro, el('span', 'bt-hint', '선택 · 입력하면 공지사항으로 등록돼요')));
    var tagList = [];
    var tagBox = el('div', 'bt-tags');
    var tagInput = el('input', 'ds-input swal-room-tag');
    tagInput.maxLength = TAG_MAX;
    tagInput.placeholder = '입력 후 Enter 로 추가';
    var drawTags = function () {
      tagBox.innerHTML = '';
      tagList.forEach(function (t, i) {
        var chip = el('span', 'bt-tag', t);
        var x = el('button', 'bt-tag-x', '×');
        x.type = 'button';
        x.setAttribute('aria-label', '태그 삭제');
        x.addEventListener('click', function () { tagList.splice(i, 1); drawTags(); });
        chip.appendChild(x);
        tagBox.appendChild(chip);
      });
      tagInput.style.display = tagList.length >= 2 ? 'none' : '';
    };
    tagInput.addEventListener('keydown', function (e) {
      if (e.key !== 'Enter' && e.key !== ' ') return;
      e.preventDefault();
      var t = tagInput.value.trim();
      tagInput.value = '';
      if (!t || tagList.indexOf(t) >= 0 || tagList.length >= 2) return;
      tagList.push(t);
      drawTags();
    });
    var tagWrap = el('div', 'bt-receivers');
    tagWrap.appendChild(tagBox);
    tagWrap.appendChild(tagInput);
    form.appendChild(field('태그', tagWrap, el('span', 'bt-hint', '선택 · 최대 2개, 7자 이내')));
    return window.Swal.fire({
      title: '새 채팅방 만들기', html: form, showCancelButton: true, confirmButtonText: '만들기', cancelButtonText: '취소',
      confirmButtonColor: ACCENT, focusConfirm: false, customClass: SWAL_CLASS,
      didOpen: function () { name.focus(); },
      preConfirm: function () {
        var v = name.value.trim();
        if (v.length > NAME_MAX) { window.Swal.showValidationMessage('채팅방 이름은 30자 이내로 입력해주세요.'); return false; }
        if (!v) { window.Swal.showValidationMessage('채팅방 이름을 입력해주세요.'); return false; }
        return { name: v, intro: intro.value.trim(), tags: tagList.slice() };
      }
    }).then(function (r) {
      if (r && r.isConfirmed && r.value) return fnGroupChAdd(window.BtOrgChart.selected(), r.value.name, r.value.intro);
    });
  }

  function fnGroupChAdd(selection, name, intro) {
    if (!str(name).trim()) return tell('', '채팅방 이름을 입력해주세요.');
    if (!Array.isArray(selection)) return tell('', '사용자 선택 오류입니다.');
    var me = myIdx();
    var ids = [];
    selection.forEach(function (s) {
      var n = Number(s);
      if (s === null || s === '' || typeof s === 'boolean' || !isFinite(n) || ids.indexOf(n) >= 0) return;
      ids.push(n);
    });
    if (ids.indexOf(me) < 0) ids.push(me);
    var title = str(name).trim();
    return Promise.resolve().then(function () {
      return api().httpPost(tenantServer() + '/brim/chat/ch/create', { ch_nm: title, ch_users: ids, sts_cd: 1, ch_type: 'GRP' });
    }).then(function (res) {
      var info = res && res.data && res.data.ch_info;
      if (!info || typeof info !== 'object' || info.ch_idx === undefined || info.ch_idx === null) {
        tell('', '서버 오류가 발생했습니다.');
        return;
      }
      var others = ids.filter(function (n) { return n !== me; });
      announce(info, { count: ids.length, name: title, sts_cd: 1, ch_type: 'GRP' }, others.concat([me]));
      setTimeout(function () { routeChattingRoom(info.ch_idx); }, 100);
      closeUserPopup();
      if (str(intro).trim()) {
        Promise.resolve().then(function () {
          return api().httpPost(tenantServer() + '/brim/notice/insert', { ch_idx: Number(info.ch_idx), userIdx: me, msgId: str(intro).trim() });
        }).then(function (r) { console.log('사건개요 공지 등록 완료:', r && r.status); },
          function (e) { console.warn('사건개요 공지 등록 실패:', errText(e)); });
      }
      sendOpenPush(others);
    }, function (e) {
      console.warn(TAG, '단체 채팅방 생성 실패:', errText(e));
      tell('', '서버 오류가 발생했습니다.');
    });
  }

  window.BtNewRoom = { ch_name_create: ch_name_create, fnGroupChAdd: fnGroupChAdd };
  window.ch_name_create = ch_name_create;
  window.fnGroupChAdd = fnGroupChAdd;
})();
