// BtRoomCreate: making a room and announcing it to its members, for the room window (a 1:1
// room turned into a group) and the people page (1:1 and group rooms). It needs the host
// façade (`HostAPI`) and the tenant origin (`webServerURL`), nothing of either page.
(function () {
  'use strict';

  var str = window.BtPage.str, errText = window.BtPage.errText, me = window.BtPage.me, accepted = window.BtPage.accepted,
    tenantServer = window.BtPage.tenantServer, pad2 = window.BtPage.pad2;

  // The local time as YYYY-MM-DD HH:MM:SS.
  function localDateTime() {
    var d = new Date();
    return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) + ' ' + pad2(d.getHours()) + ':' +
      pad2(d.getMinutes()) + ':' + pad2(d.getSeconds());
  }

  // The members of a new room: each index once, those that are 0 or not numbers skipped.
  function uniqueMembers(lists) {
    var seen = {}, out = [];
    lists.forEach(function (list) {
      (list || []).forEach(function (u) {
        var idx = Number(u && u.user_idx);
        if (!idx || !isFinite(idx) || seen[idx]) return;
        seen[idx] = true;
        out.push(u);
      });
    });
    return out;
  }
  // Names joined by ", ", cut to 27 characters and "..." past 30.
  function defaultRoomName(list) {
    var name = (list || []).map(function (u) { return str(u && u.user_nm); }).filter(Boolean).join(', ');
    return name.length > 30 ? name.slice(0, 27) + '...' : name;
  }

  // Announces a room the server has just made (`info`: its ch_idx and ch_users): joins it and
  // sends a "create" RoomRelay to each user index of `o.notify`, in that order. `o`: name,
  // count (members), stsCd, chType, notify, failText (logged with a relay that fails).
  // Resolves when every relay has been answered; a failed relay only logs.
  function announce(info, o) {
    var ch = Number(info.ch_idx);
    window.HostAPI.invoke('brimtalk_join_room', { chIdx: ch }).catch(function () {});
    var at = localDateTime();
    var record = {
      reg_date: at, last_msg_date: at, ch_idx: ch, user_cnt: o.count, name: str(o.name), ch_users: info.ch_users,
      online: 'false', sts_cd: o.stsCd, ch_type: o.chType, creator: me().user_idx, last_msg: '새 대화방이 생성되었습니다.',
      img: '', profile: '', profile_tag: '', agen_nm: '', status: ''
    };
    var relay = { state: 'create', atoken: '', value: JSON.stringify(record) };
    // One after another, in `notify` order: calls made at once are handled in parallel by the
    // host and could reach the members in any order.
    return (o.notify || []).reduce(function (p, u) {
      return p.then(function () {
        return window.HostAPI.invoke('brimtalk_send_to_user', { userIdx: Number(u), payload: relay });
      }).catch(function (e) { console.error(o.failText || '새 방 초대 릴레이 실패:', errText(e)); });
    }, Promise.resolve());
  }

  // Creates a room and announces it: POST ch/create, then `announce` to every member (or the
  // `notify` order). Options: name, users (records with user_idx), stsCd (1), chType ("GRP"),
  // notify, relayFailText. Resolves {ch_idx, ch_info, name}; rejects when the server refuses
  // or answers without a room index.
  function createRoom(o) {
    var ids = (o.users || []).map(function (u) { return Number(u.user_idx); });
    var stsCd = o.stsCd === undefined ? 1 : o.stsCd;
    var type = o.chType || 'GRP';
    return window.HostAPI.httpPost(tenantServer() + '/brim/chat/ch/create', { ch_nm: str(o.name), ch_users: ids, sts_cd: stsCd, ch_type: type })
      .then(function (res) {
        var info = res && res.data && res.data.ch_info;
        if (!accepted(res) || !info || info.ch_idx === undefined || info.ch_idx === null || info.ch_idx === '') {
          throw new Error('ch/create 응답 형식 오류');
        }
        return announce(info, { name: o.name, count: ids.length, stsCd: stsCd, chType: type, notify: o.notify || ids, failText: o.relayFailText })
          .then(function () { return { ch_idx: Number(info.ch_idx), ch_info: info, name: str(o.name) }; });
      });
  }

  window.BtRoomCreate = {
    createRoom: createRoom, announce: announce, defaultRoomName: defaultRoomName, uniqueMembers: uniqueMembers,
    localDateTime: localDateTime
  };
})();
