// Layout of the real app at each window's own size, against the demo company: the room
// list's header and full-width rows, the room window's header and bubbles (own ones on the
// right at most 70 % wide in the accent colour, others' on the left, system messages
// centred, no empty boxes, times smaller than the text), no control with the native look,
// no sideways overflow, icon-only buttons with a name, and emoji drawn by a font that has them.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startDemoApp } from '../../fixtures/demo/app.mjs';
import { controlProblems, glyphDrawing, overflowProblems } from './checks.mjs';

describe('layout at the windows\' own sizes', () => {
  let app, room;
  before(async () => {
    app = await startDemoApp();
    await app.signIn();
  });
  after(async () => { if (app) await app.stop(); });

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
        controls: (${controlProblems})(), overflow: (${overflowProblems})() };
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
  });

  test('the quick bar and its launcher keep to the system', async () => {
    await app.run(`document.querySelector('.bt-fab').click(); return true;`);
    const m = await app.probe('main', `({ controls: (${controlProblems})(), overflow: (${overflowProblems})(),
      bar: document.querySelector('.bt-quickbar').getBoundingClientRect().bottom, h: innerHeight })`);
    await app.run(`document.querySelector('.bt-fab').click(); return true;`);
    assert.ok(Math.abs(m.bar - m.h) <= 1, 'the bar sits on the bottom edge');
    assert.deepEqual(m.controls, []);
    assert.deepEqual(m.overflow, []);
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
      const empty = parts('.chatappend .msg-setting-main').filter((e) => !e.textContent.trim() && !e.querySelector('img, video, audio, a, .file-attachment'))
        .map((e) => e.closest('li[id]').id);
      const text = document.querySelector('.chatappend > li.sent .collapsible-text');
      const time = document.querySelector('.chatappend > li.sent .msg-time');
      const ownBg = getComputedStyle(document.querySelector('.chatappend > li.replies .msg-setting-main')).backgroundColor;
      const accent = (() => { const p = document.createElement('div'); p.style.color = 'var(--ds-accent)'; document.body.appendChild(p);
        const c = getComputedStyle(p).color; p.remove(); return c; })();
      return { w: innerWidth, h: innerHeight, header: rect(document.querySelector('.chat-header')), inner, own, ownRows, others, sys, empty,
        textSize: parseFloat(getComputedStyle(text).fontSize), timeSize: parseFloat(getComputedStyle(time).fontSize), ownBg, accent,
        input: rect(document.querySelector('.input-bar')),
        controls: (${controlProblems})(), overflow: (${overflowProblems})() };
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
    assert.deepEqual(m.empty, [], 'no empty boxes');
    assert.ok(m.timeSize < m.textSize, `time ${m.timeSize} px, text ${m.textSize} px`);
    assert.equal(m.ownBg, m.accent, 'own bubbles in the accent colour');
    assert.deepEqual(m.controls, []);
    assert.deepEqual(m.overflow, []);
  });

  test('the side panel and the modals keep to the system', async () => {
    for (const open of ['fnSlideMenu()', 'openMemberModal()']) {
      await app.probe(room, `(${open}, true)`);
      await app.sleep(400);
      const m = await app.probe(room, `({ controls: (${controlProblems})(), overflow: (${overflowProblems})() })`);
      assert.deepEqual(m, { controls: [], overflow: [] }, open);
      await app.probe(room, `(fnSlideClose(), document.querySelector('#memberListModal .member-close').click(), true)`);
    }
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
