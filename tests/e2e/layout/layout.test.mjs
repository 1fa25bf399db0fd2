// Layout of the real app at each window's own size, against the demo company: the room
// list's header and full-width rows, the room window's header and bubbles (own ones on the
// right at most 70 % wide in the accent colour, others' on the left, system messages
// centred, no empty boxes, times smaller than the text), no control with the native look,
// no sideways overflow, icon-only buttons with a name, and emoji drawn by a font that has them.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startDemoApp } from '../../fixtures/demo/app.mjs';
import { CARDS_AND_FAILED_UPLOAD, FOLDED_NOTICE } from '../../fixtures/demo/room_states.mjs';

// Settles once the window's fonts are in and no finite animation or transition is running (a
// spinner's endless one aside, and the animations named in `clocks`, which measure time, not
// movement): the page has come to rest, so its layout can be measured.
const atRest = (clocks = []) => `(async () => {
  const clocks = ${JSON.stringify(clocks)};
  await document.fonts.ready;
  for (let round = 0; round < 20; round++) {
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const moving = document.getAnimations().filter((a) => a.playState === 'running' && a.effect &&
      a.effect.getTiming().iterations !== Infinity && !clocks.includes(a.animationName));
    if (!moving.length) return true;
    await Promise.all(moving.map((a) => a.finished.catch(() => null)));
  }
  return true;
})()`;
const AT_REST = atRest();
import { APP } from '../../fixtures/webdriver/app_steps.mjs';
import { contrastProblems, controlProblems, glyphDrawing, overflowProblems } from './checks.mjs';

describe('layout at the windows\' own sizes', () => {
  let app, room;
  before(async () => {
    app = await startDemoApp();
  });
  after(async () => { if (app) await app.stop(); });
  const pageChecks = (label) => app.probe(label, `({ controls: (${controlProblems})(), overflow: (${overflowProblems})(),
    contrast: (${contrastProblems})() })`);

  test('the sign-in pages: system controls, body text at 4.5:1, nothing sideways', async () => {
    try {
      await app.gotoStart();
      const pages = [['index.html', '#company_code'], ['i_tenant_find.html', '#invite_code'], ['i_signup.html', '#signForm'],
        ['i_login.html', '#brandName']];
      for (const [page, ready] of pages) {
        if (page === 'i_login.html') await app.run(`sessionStorage.setItem('tenant_code', ${JSON.stringify(app.demo.tenant)}); return true;`);
        await app.s.navigate(APP + page);
        await app.waitFor(() => app.run(`return document.readyState === 'complete' && !!document.querySelector(${JSON.stringify(ready)})`), { what: page });
        const m = await pageChecks('main');
        assert.deepEqual(m, { controls: [], overflow: [], contrast: [] }, page);
        if (page === 'index.html') {
          // Tab from the field: the button takes the focus and draws the focus outline.
          const field = Object.values(await app.s.cmd('POST', '/element', { using: 'css selector', value: '#company_code' }))[0];
          await app.s.cmd('POST', `/element/${field}/value`, { text: '\uE004' });
          const focus = await app.probe('main', `(() => { const e = document.activeElement, cs = getComputedStyle(e);
            return { id: e.id, visible: e.matches(':focus-visible'), outline: cs.outlineStyle + ' ' + cs.outlineWidth + ' ' + cs.outlineColor }; })()`);
          assert.deepEqual(focus, { id: 'tenantBtn', visible: true, outline: 'solid 2px rgb(59, 91, 219)' });
        }
      }
      // A focused field shows the focus ring.
      const ring = await app.probe('main', `(document.getElementById('login_id').focus(), getComputedStyle(document.getElementById('login_id')).boxShadow)`);
      assert.match(ring, /rgba\(59, 91, 219/);
      // A refused login: the SweetAlert2 dialog in the system's look.
      await app.run(`document.getElementById('login_id').value = 'demo'; document.getElementById('login_pw').value = 'wrong';
        document.getElementById('loginbtn').click(); return true;`);
      await app.waitFor(() => app.run(`return !!document.querySelector('.swal2-popup.swal2-show')`), { what: 'the refusal dialog' });
      await app.probe('main', AT_REST);
      const swal = await app.probe('main', `(() => {
        const cs = (sel) => getComputedStyle(document.querySelector(sel));
        return { confirm: cs('.swal2-confirm').backgroundColor, radius: cs('.swal2-popup').borderRadius, font: cs('.swal2-popup').fontFamily,
          controls: (${controlProblems})(), contrast: (${contrastProblems})() };
      })()`);
      assert.deepEqual([swal.confirm, swal.radius], ['rgb(59, 91, 219)', '14px']);
      assert.match(swal.font, /Pretendard/);
      assert.deepEqual([swal.controls, swal.contrast], [[], []]);
    } finally {
      await app.signIn();
    }
  });

  test('the room list: header on top, rows across the whole window, no native controls, no overflow', async () => {
    await app.waitFor(() => app.run(`return document.querySelectorAll('#brim_chat_list .ch-mute:not([hidden])').length === 1`),
      { what: 'the mute mark of the muted room' });
    const m = await app.probe('main', `(() => {
      const head = document.querySelector('header').getBoundingClientRect();
      const scroller = document.querySelector('.ch-main');
      const rows = [...document.querySelectorAll('#brim_chat_list > li[id^="ch_list_"]')].map((li) => {
        const r = li.getBoundingClientRect();
        return { id: li.id, left: r.left, width: r.width };
      });
      const last = document.querySelector('#brim_chat_list > li .ch-last').getBoundingClientRect();
      return { w: innerWidth, h: innerHeight, head: { top: head.top, width: head.width, height: head.height },
        listWidth: scroller.clientWidth, rows, lastRight: last.right,
        time: !!document.querySelector('#brim_chat_list .ch-time'),
        muted: document.querySelectorAll('#brim_chat_list .ch-mute:not([hidden])').length,
        controls: (${controlProblems})(), overflow: (${overflowProblems})(), contrast: (${contrastProblems})() };
    })()`);
    assert.equal(m.w, 450);
    assert.ok(m.head.top <= 0.5 && m.head.width >= m.w - 1, `header at ${m.head.top}, ${m.head.width} px wide`);
    assert.ok(m.rows.length >= 5);
    for (const r of m.rows) assert.ok(r.left <= 0.5 && r.width >= m.listWidth - 1, `${r.id}: ${r.left} + ${r.width} of ${m.listWidth}`);
    assert.ok(m.lastRight > m.w * 0.6, 'the last message uses the row');
    assert.ok(m.time, 'rows show the time');
    assert.equal(m.muted, 1, 'one room is muted');
    assert.deepEqual(m.controls, []);
    assert.deepEqual(m.overflow, []);
    assert.deepEqual(m.contrast, []);
  });

  test('the toast page: cards at their fixed size, system controls, readable texts', async () => {
    const labels = [];
    labels.push(await app.invoke('show_chat_toast', { input: { title: '박민수', body: '@김철수 배포 점검 결과 공유드립니다.', channel: '개발팀',
      avatar_color: '#0ea5e9', initial: '박', ch_idx: app.demo.rooms.dev, timestamp: '10:52' } }));
    labels.push(await app.invoke('show_chat_toast', { input: { title: '브림봇', body: '오늘 16:30 배포 점검이 시작됩니다.', is_bot: true, timestamp: '16:00' } }));
    labels.push(await app.invoke('show_chat_toast', { input: { title: '새 메일', body: '주간 보고', channel: '메일', initial: 'M', target: 'mail' } }));
    try {
      await app.until('toast_host', `document.body.classList.contains('is-ready') && document.querySelectorAll('.toast').length === 3`, 'three toasts');
      await app.probe('toast_host', atRest(['toast-countdown']));   // the slide-in
      const m = await app.probe('toast_host', `(() => {
        const cards = [...document.querySelectorAll('.toast')].map((c) => { const r = c.getBoundingClientRect(); return [r.width, r.height]; });
        const px = (sel) => parseFloat(getComputedStyle(document.querySelector(sel)).fontSize);
        return { cards, name: px('.name'), body: px('.body'), time: px('.time'),
          open: getComputedStyle(document.querySelector('.actions .primary')).backgroundColor,
          close: document.querySelector('.close-btn').getAttribute('aria-label'),
          controls: (${controlProblems})(), overflow: (${overflowProblems})(), contrast: (${contrastProblems})() };
      })()`);
      assert.deepEqual(m.cards, [[356, 124], [356, 124], [356, 124]]);
      assert.deepEqual([m.name, m.body, m.time], [13.5, 12.5, 11]);
      assert.equal(m.open, 'rgb(254, 229, 0)');
      assert.equal(m.close, '닫기');
      assert.deepEqual(m.controls, []);
      assert.deepEqual(m.overflow, []);
      assert.deepEqual(m.contrast, []);
    } finally {
      for (const label of labels) await app.invoke('close_chat_toast', { label });
    }
  });

  test('the people, settings and profile pages keep to the system', async () => {
    try {
      const pages = [['i_users.html', `document.querySelectorAll('#brim_user_list .us-item').length > 0`],
        ['i_setting.html', `document.getElementById('app_version_label').textContent !== ''`],
        ['i_user_update.html', `!!document.getElementById('brim_userinfo_name').value`]];
      for (const [page, ready] of pages) {
        await app.s.navigate(APP + page);
        await app.waitFor(() => app.run(`try { return document.readyState === 'complete' && (${ready}); } catch { return false; }`), { what: page });
        await app.probe('main', AT_REST);
        assert.deepEqual(await pageChecks('main'), { controls: [], overflow: [], contrast: [] }, page);
        if (page === 'i_users.html') {
          await app.run(`fnUserPopup(document.querySelector('#brim_user_list .us-item').id.slice(8)); return true;`);
          await app.probe('main', AT_REST);
          assert.deepEqual(await pageChecks('main'), { controls: [], overflow: [], contrast: [] }, 'the user card');
          await app.run(`closeUserPopup(); return true;`);
        }
      }
    } finally {
      await app.s.navigate(APP + 'i_channel.html');
      await app.waitRoomList();
    }
  });

  test('the mail and compose pages keep to the system at their windows\' own sizes', async () => {
    const all = () => `({ controls: (${controlProblems})(), overflow: (${overflowProblems})(), contrast: (${contrastProblems})() })`;
    const clean = { controls: [], overflow: [], contrast: [] };
    const w = 'mail_page_window';
    await app.invoke('open_mail_page_window');
    await app.until(w, `document.getElementById('mail-settings-status').textContent !== ''`, 'the settings prompt');
    await app.probe(w, AT_REST);
    // The settings view at 1180×760: its buttons and status line inside the window.
    const settings = await app.probe(w, `({ size: [innerWidth, innerHeight], inside: ['.mw-form-actions button', '#mail-settings-status']
      .flatMap((sel) => [...document.querySelectorAll(sel)]).every((e) => { const r = e.getBoundingClientRect(); return r.top >= 0 && r.bottom <= innerHeight; }),
      checks: ${all()} })`);
    assert.deepEqual(settings, { size: [1180, 760], inside: true, checks: clean });
    // The list, from scripted answers: unread rows, a ticked one, the pager, the success status.
    await app.probe(w, `(() => {
      const rows = Array.from({ length: 40 }, (_, i) => ({ seq: 40 - i, uid: 40 - i, subject: '주간 보고 ' + (40 - i), from: '이영희 <lee@example.test>',
        to: 'me@example.test', date: '2026-01-05T09:00:00Z', preview: '이번 주 진행 상황입니다.', seen: i % 3 !== 0 }));
      const answers = { mail_settings_set: null, mail_start_watcher: null,
        mail_list_folders: [{ name: 'INBOX', displayName: '받은편지함', unread: 14, total: 120, selectable: true },
          { name: 'Trash', displayName: '휴지통', unread: 0, total: 0, selectable: true }],
        mail_fetch_inbox: rows.slice(0, 30) };
      HostAPI.invoke = (cmd) => Promise.resolve(answers[cmd] === undefined ? null : answers[cmd]);
      const set = (id, v) => { document.getElementById(id).value = v; };
      set('mail-email', 'me@example.test'); set('mail-username', 'me'); set('mail-password', 'x');
      set('mail-imap-host', 'imap.example.test'); set('mail-smtp-host', 'smtp.example.test');
      return saveMailSettings(new Event('submit')).then(() => true); })()`);
    await app.until(w, `document.querySelectorAll('#mw-list .mw-row').length === 30`, 'the scripted list');
    await app.probe(w, `(document.querySelector('#mw-list .mw-row:nth-child(3) .mw-row-check input').click(), true)`);
    await app.probe(w, AT_REST);
    assert.deepEqual(await app.probe(w, all()), clean, 'the list');
    await app.probe(w, `(showSettings(), true)`);
    assert.deepEqual(await app.probe(w, all()), clean, 'the saved settings');

    const c = 'mail_compose_window';
    await app.invoke('open_mail_compose_window');
    await app.until(c, `document.getElementById('cmp-account').textContent !== '로그인 계정 확인 중'`, 'the compose page');
    await app.probe(c, `(() => {
      const dt = new DataTransfer();
      for (const n of ['보고서.pdf', '표.xlsx', '발표.pptx', '사진.png', '음성.mp3', '묶음.zip', '영상.mp4', '메모.hwp', 'README']) dt.items.add(new File(['x'], n));
      const input = document.getElementById('cmp-file-input'); input.files = dt.files; input.dispatchEvent(new Event('change'));
      document.getElementById('cmp-attachments').style.maxHeight = 'none';
      document.getElementById('cmp-notice').hidden = false;  // the notice of a page without an account, drawn too
      return true; })()`);
    await app.probe(c, AT_REST);
    const compose = await app.probe(c, `({ size: [innerWidth, innerHeight], checks: ${all()} })`);
    assert.deepEqual(compose, { size: [1000, 820], checks: clean });
    await app.probe(c, `(document.getElementById('cmp-subject').value = '보고', cmpCloseWindow(), true)`);
    await app.probe(c, AT_REST);
    assert.deepEqual(await app.probe(c, all()), clean, 'the close question');
    await app.probe(c, `(setTimeout(() => document.getElementById('cmp-confirm-go').click(), 50), true)`);
    await app.probe(w, `(setTimeout(() => __HOST__.window.getCurrentWindow().close(), 50), true)`);
    await app.waitFor(async () => !(await app.invoke('plugin:window|get_all_windows')).some((l) => l === w || l === c), { what: 'the mail windows closed' });
  });

  test('the quick bar and its launcher keep to the system', async () => {
    await app.run(`document.querySelector('.bt-fab').click(); return true;`);
    const m = await app.probe('main', `({ controls: (${controlProblems})(), overflow: (${overflowProblems})(),
      contrast: (${contrastProblems})(), bar: document.querySelector('.bt-quickbar').getBoundingClientRect().bottom, h: innerHeight })`);
    await app.run(`document.querySelector('.bt-fab').click(); return true;`);
    assert.ok(Math.abs(m.bar - m.h) <= 1, 'the bar sits on the bottom edge');
    assert.deepEqual(m.controls, []);
    assert.deepEqual(m.overflow, []);
    assert.deepEqual(m.contrast, []);
  });

  test('the room window: header on top, own bubbles right and at most 70 %, others left, system centred', async () => {
    room = await app.openRoom(app.demo.rooms.dev);
    const m = await app.probe(room, `(() => {
      const tl = document.querySelector('.chatappend');
      const cs = getComputedStyle(tl);
      const box = tl.getBoundingClientRect();
      const inner = { left: box.left + parseFloat(cs.paddingLeft), right: box.right - parseFloat(cs.paddingRight) };
      const rect = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, width: r.width, top: r.top, height: r.height }; };
      const parts = (sel) => [...document.querySelectorAll(sel)].filter((e) => e.getBoundingClientRect().height > 0);
      const own = parts('.chatappend > li.replies .msg-setting-main').map(rect);
      const ownRows = parts('.chatappend > li.replies .media-body').map(rect);
      const others = parts('.chatappend > li.sent:not(.bot-message) .media').map(rect);
      const sys = parts('.chatappend > li.system-message .system-box').map(rect);
      // Grouped bubbles: no avatar or name of their own, the bubble in line with the group's first.
      const groups = parts('.chatappend > li.grouped').map((li) => {
        let head = li.previousElementSibling;
        while (head && head.classList.contains('grouped')) head = head.previousElementSibling;
        return { id: li.id, own: li.classList.contains('replies'), heads: li.querySelectorAll('.profile, .contact-name').length,
          left: rect(li.querySelector('.msg-setting-main')).left, right: rect(li.querySelector('.msg-setting-main')).right,
          headLeft: rect(head.querySelector('.msg-setting-main')).left };
      });
      const empty = parts('.chatappend .msg-setting-main').filter((e) => !e.textContent.trim() && !e.querySelector('img, video, audio, a, .file-attachment'))
        .map((e) => e.closest('li[id]').id);
      const text = document.querySelector('.chatappend > li.sent .collapsible-text');
      const time = document.querySelector('.chatappend > li.sent .msg-time');
      const ownBg = getComputedStyle(document.querySelector('.chatappend > li.replies .msg-setting-main')).backgroundColor;
      const accent = (() => { const p = document.createElement('div'); p.style.color = 'var(--ds-accent)'; document.body.appendChild(p);
        const c = getComputedStyle(p).color; p.remove(); return c; })();
      return { w: innerWidth, h: innerHeight, header: rect(document.querySelector('.chat-header')), inner, own, ownRows, others, sys, empty, groups,
        textSize: parseFloat(getComputedStyle(text).fontSize), timeSize: parseFloat(getComputedStyle(time).fontSize), ownBg, accent,
        input: rect(document.querySelector('.input-bar')),
        controls: (${controlProblems})(), overflow: (${overflowProblems})(), contrast: (${contrastProblems})() };
    })()`);
    assert.equal(m.w, 450);
    assert.ok(m.header.top <= 0.5 && m.header.width >= m.w - 1, 'the header spans the top');
    assert.ok(Math.abs(m.input.top + m.input.height - m.h) <= 1, 'the input bar sits at the bottom');
    const width = m.inner.right - m.inner.left;
    assert.ok(m.own.length >= 3, 'own messages are drawn');
    for (const b of m.own) {
      assert.ok(b.right >= m.inner.right - 2, `an own bubble ends at ${b.right}, the timeline at ${m.inner.right}`);
      assert.ok(b.width <= 0.7 * width + 1, `an own bubble is ${b.width} of ${width} px`);
    }
    for (const r of m.ownRows) assert.ok(r.width <= 0.7 * width + 1, `an own message with its time is ${r.width} of ${width} px`);
    assert.ok(m.others.length >= 3);
    for (const b of m.others) assert.ok(b.left <= m.inner.left + 1, `another's message starts at ${b.left}`);
    assert.ok(m.sys.length >= 1);
    for (const b of m.sys) assert.ok(Math.abs(b.left + b.width / 2 - (m.inner.left + m.inner.right) / 2) <= 2, 'a system message is centred');
    assert.ok(m.groups.some((g) => g.own) && m.groups.some((g) => !g.own), `own and others' messages group: ${JSON.stringify(m.groups)}`);
    for (const g of m.groups) {
      assert.equal(g.heads, 0, `${g.id} has its own avatar or name`);
      if (g.own) assert.ok(g.right >= m.inner.right - 2, `${g.id} ends at ${g.right}`);
      else assert.ok(Math.abs(g.left - g.headLeft) <= 1, `${g.id} starts at ${g.left}, its group at ${g.headLeft}`);
    }
    assert.deepEqual(m.empty, [], 'no empty boxes');
    assert.ok(m.timeSize < m.textSize, `time ${m.timeSize} px, text ${m.textSize} px`);
    assert.equal(m.ownBg, m.accent, 'own bubbles in the accent colour');
    assert.deepEqual(m.controls, []);
    assert.deepEqual(m.overflow, []);
    assert.deepEqual(m.contrast, []);
  });

  test('a long name ends in an ellipsis inside its row; short names are drawn whole', async () => {
    const m = await app.probe(room, `(() => {
      const name = 'Maximilian Alexander Featherstonehaugh-Wolfeschlegel';
      ChatMessage.eventbus_callback(null, { body: { gubun: 'text', data: { msg_idx: 'layout-long-name', channel: String(window.ch_idx), sender: 424242,
        name, user_rank: '책임연구원', msg: 'hello', type: 'text', reg_date: ChatUtils.getTodayString() } } });
      ChatMessage.drawLive();
      const li = document.getElementById('ch_msg_layout-long-name');
      const h6 = li.querySelector('.contact-name .sender-name'), row = li.querySelector('.media-body').getBoundingClientRect();
      const out = { clipped: h6.scrollWidth > h6.clientWidth, ellipsis: getComputedStyle(h6).textOverflow,
        right: h6.getBoundingClientRect().right, rowRight: row.right, overflow: (${overflowProblems})(),
        shortCut: [...document.querySelectorAll('.chatappend .contact-name .sender-name')].filter((e) => e !== h6 && e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent) };
      li.remove();
      window.msg_list = window.msg_list.filter((r) => r.msg_idx !== 'layout-long-name');
      return out;
    })()`);
    assert.ok(m.clipped, 'the long name is cut');
    assert.equal(m.ellipsis, 'ellipsis');
    assert.ok(m.right <= m.rowRight + 1, `the name ends at ${m.right}, its row at ${m.rowRight}`);
    assert.deepEqual(m.overflow, []);
    assert.deepEqual(m.shortCut, [], 'the demo names fit whole');
  });

  test('the side panel and the modals keep to the system', async () => {
    for (const open of ['fnSlideMenu()', 'openMemberModal()']) {
      await app.probe(room, `(${open}, true)`);
      await app.probe(room, AT_REST);
      const m = await app.probe(room, `({ controls: (${controlProblems})(), overflow: (${overflowProblems})() })`);
      assert.deepEqual(m, { controls: [], overflow: [] }, open);
      await app.probe(room, `(fnSlideClose(), document.querySelector('#memberListModal .member-close').click(), true)`);
    }
  });

  test('cards, deleted messages, a failed upload and a folded notice keep to the system and cover nothing', async () => {
    const refused = app.t.failNext('POST', '/brim/chat/file/upload', { status: 500 });
    await app.probe(room, CARDS_AND_FAILED_UPLOAD);
    await app.probe(room, FOLDED_NOTICE);
    await refused;
    await app.until(room, `document.getElementById('fup_progress')?.style.display === 'none'`, 'the upload overlay faded out');
    const m = await app.probe(room, `(() => {
      // An own bubble at the top of the view, where a button floating over the timeline would lie on it.
      const region = document.querySelector('.contact-chat');
      const at = (e) => e.getBoundingClientRect().top - region.getBoundingClientRect().top + region.scrollTop;
      [...document.querySelectorAll('.chatappend > li.replies .msg-setting-main')]
        .find((e) => at(e) + region.clientHeight < region.scrollHeight).scrollIntoView({ block: 'start' });
      const rect = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height }; };
      const card = document.querySelector('#ch_msg_980001 .bt-share-namecard');
      const avatar = getComputedStyle(card.querySelector('.bt-share-avatar'));
      const acts = [...card.querySelectorAll('.bt-share-act')].map(rect);
      const line = document.querySelector('.upload-failed .msg-status-indicator');
      const lh = parseFloat(getComputedStyle(line).fontSize) * 1.6;
      // A part that holds a card shows nothing of its own bubble around the card's corners.
      const parts = [...document.querySelectorAll('.chatappend .msg-setting-main')].filter((e) => e.querySelector(':scope > .file-attachment, :scope > .bt-share-card, :scope > .auto-gallery'))
        .map((e) => [e.closest('li[id]').id, getComputedStyle(e).backgroundColor, getComputedStyle(e).paddingTop]);
      const circle = document.getElementById('noticeCircleBtn');
      const c = rect(circle);
      const covered = [...document.querySelectorAll('.chatappend > li[id^="ch_msg_"] .msg-setting-main')].filter((e) => {
        const r = rect(e);
        return r.height > 0 && r.left < c.right && r.right > c.left && r.top < c.bottom && r.bottom > c.top;
      }).map((e) => e.closest('li[id]').id);
      // The one at the centre of the button is the button itself.
      const top = document.elementFromPoint(c.left + c.width / 2, c.top + c.height / 2);
      return { avatar: [card.querySelector('.bt-share-avatar').getBoundingClientRect().width, card.querySelector('.bt-share-avatar').getBoundingClientRect().height, avatar.borderRadius],
        cardPadding: getComputedStyle(card).paddingLeft, acts, line: [rect(line).height, lh, line.textContent],
        parts, circleShown: c.width > 0, covered, top: top === circle || circle.contains(top),
        contrast: (${contrastProblems})(), controls: (${controlProblems})(), overflow: (${overflowProblems})() };
    })()`);
    assert.ok(m.avatar[0] <= 48 && m.avatar[0] === m.avatar[1] && m.avatar[2] === '50%', `the card's avatar is a circle: ${m.avatar}`);
    assert.notEqual(m.cardPadding, '0px');
    assert.equal(m.acts.length, 2);
    assert.ok(m.acts[0].right < m.acts[1].left || m.acts[0].bottom < m.acts[1].top, `the phone and the mail are apart: ${JSON.stringify(m.acts)}`);
    assert.ok(m.line[0] < m.line[1], `the failure line is one line: ${m.line}`);
    for (const [id, bg, pad] of m.parts) assert.deepEqual([bg, pad], ['rgba(0, 0, 0, 0)', '0px'], `${id}: its card is the bubble`);
    assert.ok(m.parts.length >= 3, JSON.stringify(m.parts));
    assert.ok(m.circleShown && m.top, 'the folded notice button is shown and on top');
    assert.deepEqual(m.covered, [], 'the folded notice button covers no bubble');
    assert.deepEqual(m.contrast, []);
    assert.deepEqual(m.controls, []);
    assert.deepEqual(m.overflow, []);
  });

  test('emoji in messages and page icons draw from a font that has them', async () => {
    const m = await app.probe(room, `(async () => {
      await document.fonts.ready;
      const text = [...document.querySelectorAll('.chatappend .collapsible-text')].find((e) => e.textContent.includes('🔍'));
      const bot = document.querySelector('.chatappend .bot-avatar');
      const icon = document.querySelector('.chat-menu-btn i');
      return { search: (${glyphDrawing})(text, '🔍'), robot: (${glyphDrawing})(bot, '🤖'),
        icon: { font: getComputedStyle(icon, '::before').fontFamily, width: icon.getBoundingClientRect().width,
                loaded: document.fonts.check('900 16px "Font Awesome 6 Free"') } };
    })()`);
    for (const [what, g] of [['🔍', m.search], ['🤖', m.robot]]) {
      assert.ok(g.ink > 50 && !g.tofu, `${what} draws no glyph: ${JSON.stringify(g)}`);
      assert.ok(g.colour > 20, `${what} is not drawn by the colour emoji font: ${JSON.stringify(g)}`);
    }
    assert.match(m.icon.font, /Font Awesome 6 Free/);
    assert.ok(m.icon.loaded && m.icon.width > 0, JSON.stringify(m.icon));
  });
});
