// The room window's long-press menu, part of ChatMessage: a press of half a second on a
// bubble opens copy, notice and (on one's own bubbles) delete; deleting asks first, then the
// server, then marks the bubble and relays the deletion to the room.
(function () {
  'use strict';

  var BtRoom = window.BtRoom;
  var M = window.ChatMessage;
  var P = window.BtPage, str = P.str, errText = P.errText, $id = P.$id, inform = P.inform, confirm = P.confirm;
  var me = window.BtPage.me, tenantServer = window.BtPage.tenantServer;
  var timeline = BtRoom.timeline, markDeleted = M.markDeleted;

  var press = { timer: null, target: null, msgIdx: null, justOpened: false, byKey: false };
  function bubbleIdx(li) {
    var id = li && li.id ? li.id : '';
    return id.indexOf('ch_msg_') === 0 ? id.slice('ch_msg_'.length) : null;
  }
  function closeMenu() {
    var m = $id('long-press-menu');
    var back = press.byKey ? press.target : null;
    if (m) m.style.display = 'none';
    press.target = null; press.byKey = false;
    if (back && back.isConnected && m && (m.contains(document.activeElement) || document.activeElement === document.body)) back.focus();
  }
  function menuItems() {
    var m = $id('long-press-menu');
    return m ? Array.prototype.filter.call(m.querySelectorAll('[data-action]'), function (it) { return it.style.display !== 'none'; }) : [];
  }
  // From the keyboard (the context-menu key or Shift+F10 on a focused message): the menu opens
  // beside the bubble with the focus on its first item.
  function openMenuByKey(li) {
    var r = (li.querySelector('.msg-box') || li).getBoundingClientRect();
    openMenu(li, r.left + Math.min(40, r.width / 2), r.top + Math.min(20, r.height / 2));
    if (press.target !== li) return;
    press.byKey = true;
    press.justOpened = false;
    var first = menuItems()[0];
    if (first) first.focus();
  }
  function openMenu(li, x, y) {
    if (li.querySelector('.deleted-message')) return;
    var m = $id('long-press-menu');
    if (!m) return;
    press.target = li; press.msgIdx = bubbleIdx(li); press.justOpened = true;
    var del = m.querySelector('[data-action="delete"]');
    if (del) del.style.display = li.classList.contains('replies') ? '' : 'none';
    m.style.display = 'block';
    var w = m.offsetWidth, h = m.offsetHeight;
    var left = x + 10, top = y + 10;
    if (left + w > window.innerWidth) left = x - 10 - w;
    if (top + h > window.innerHeight) top = y - 10 - h;
    m.style.left = left + 'px'; m.style.top = top + 'px';
  }
  function heldMessage(idx) {
    return BtRoom.messages.filter(function (m) { return str(m.msg_idx) === str(idx); })[0] || null;
  }
  function menuAction(action) {
    var li = press.target, idx = press.msgIdx;
    closeMenu();
    if (!li) return Promise.resolve();
    var heading = li.querySelector('.collapsible-text');
    var text = heading ? heading.textContent : '';
    if (action === 'copy') {
      if (!heading) return Promise.resolve();
      var w = navigator.clipboard && navigator.clipboard.writeText ? navigator.clipboard.writeText(text) : Promise.resolve();
      return Promise.resolve(w).then(function () { return inform('', '메시지가 복사되었습니다.', 'success'); }, function () {});
    }
    if (action === 'notice') {
      if (idx === null) return inform('', '공지로 등록할 메시지를 찾지 못했습니다.', 'warning');
      var held = heldMessage(idx);
      if (!text && held) text = str(held.msg);
      if (!text) return inform('', '공지로 등록할 텍스트가 없는 메시지입니다.', 'warning');
      if (window.ChatNotice && typeof window.ChatNotice.registerNotice === 'function') {
        return window.ChatNotice.registerNotice(idx, text, held ? held.name || '' : '', held ? held.reg_date || '' : '');
      }
      return Promise.resolve();
    }
    if (action === 'delete') return deleteMessage(idx, str(BtRoom.idx), li);
    return Promise.resolve();
  }
  function deleteMessage(msgIdx, chIdx) {
    return confirm('메시지를 삭제하시겠습니까?', '삭제').then(function (yes) {
      if (!yes) return null;
      return window.HostAPI.httpPost(tenantServer() + '/brim/chat/msg/delete', { msg_idx: str(msgIdx), ch_idx: str(chIdx), user_idx: me().user_idx })
        .then(function (res) {
          if (!P.accepted(res, true)) return null;
          markDeleted(msgIdx);
          return window.HostAPI.invoke('brimtalk_delete_msg', { chIdx: Number(chIdx), msgIdx: Number(msgIdx) })
            .catch(function (e) { console.error('delete broadcast 실패:', errText(e)); });
        }, function (e) {
          console.error('삭제 실패:', errText(e));
          return inform('', '메시지 삭제에 실패했습니다.', 'error');
        });
    });
  }
  function initLongPress() {
    var box = timeline();
    if (!box || box.dataset.press) return;
    box.dataset.press = '1';
    box.addEventListener('mousedown', function (e) {
      if (e.button !== 0) return;
      var li = e.target.closest('li.replies, li.sent');
      if (!li || !box.contains(li)) return;
      clearTimeout(press.timer);
      var x = e.clientX, y = e.clientY;
      press.timer = setTimeout(function () { openMenu(li, x, y); }, 500);
    });
    ['mouseup', 'mouseleave'].forEach(function (ev) { box.addEventListener(ev, function () { clearTimeout(press.timer); }, true); });
    box.addEventListener('mouseout', function (e) {
      var li = e.target.closest && e.target.closest('li.replies, li.sent');
      if (li && !li.contains(e.relatedTarget)) clearTimeout(press.timer);
    });
    var m = $id('long-press-menu');
    if (m) m.addEventListener('click', function (e) {
      var it = e.target.closest('[data-action]');
      if (it) menuAction(it.getAttribute('data-action'));
    });
    if (m) {
      Array.prototype.forEach.call(m.querySelectorAll('[data-action]'), function (it) { it.tabIndex = -1; });
      // The menu's keys: Up and Down walk it, Enter and Space choose, Escape and Tab close it.
      m.addEventListener('keydown', function (e) {
        var items = menuItems(), at = items.indexOf(document.activeElement);
        if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
          e.preventDefault();
          var n = items.length;
          if (n) items[((at < 0 ? 0 : at + (e.key === 'ArrowDown' ? 1 : -1)) + n) % n].focus();
        } else if ((e.key === 'Enter' || e.key === ' ') && at >= 0) {
          e.preventDefault();
          menuAction(items[at].getAttribute('data-action'));
        } else if (e.key === 'Escape' || e.key === 'Tab') {
          e.preventDefault();
          e.stopImmediatePropagation();
          closeMenu();
        }
      });
    }
    // A message takes the focus from the log with Up and Down; the context-menu key and
    // Shift+F10 open its menu.
    var log = box.closest('[role="log"]') || box;
    log.addEventListener('keydown', function (e) {
      var li = e.target.closest ? e.target.closest('li.replies, li.sent') : null;
      if (li && (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey))) {
        e.preventDefault();
        openMenuByKey(li);
        return;
      }
      if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
      // The messages the text filter shows.
      var all = Array.prototype.slice.call(log.querySelectorAll('li.replies, li.sent')).filter(function (x) { return x.style.display !== 'none'; });
      if (!all.length) return;
      var at = li ? all.indexOf(li) : all.length;
      var next = all[Math.max(0, Math.min(all.length - 1, at + (e.key === 'ArrowUp' ? -1 : 1)))];
      if (!next || next === li) return;
      e.preventDefault();
      if (!next.hasAttribute('tabindex')) next.tabIndex = -1;
      next.focus();
    });
    log.addEventListener('contextmenu', function (e) {
      // The context-menu key arrives as this event too, on the focused message.
      var li = e.target.closest ? e.target.closest('li.replies, li.sent') : null;
      if (!li || e.button === 2 && e.clientX !== 0) return;
      e.preventDefault();
      if (press.target !== li) openMenuByKey(li);
    });
    document.addEventListener('click', function (e) {
      if (press.justOpened) { press.justOpened = false; return; }
      if (m && m.style.display !== 'none' && !m.contains(e.target)) closeMenu();
    });
  }

  Object.assign(M, {
    initLongPress: initLongPress, openLongPressMenu: openMenu, closeLongPressMenu: closeMenu, openMenuByKey: openMenuByKey, longPressAction: menuAction, deleteMessage: deleteMessage
  });
})();
