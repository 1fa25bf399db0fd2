// The bridge relay (shell/js/relay) in a jsdom page with a stand-in message handler: what it
// posts for the page API's call events, which answers it hands back, and a round trip with
// the page API itself on the other side of the events.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { afterEach, test } from 'node:test';
import { JSDOM } from 'jsdom';

const jsDir = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../../shell/js');
const relay = readFileSync(path.join(jsDir, 'relay', 'bridge_relay.js'), 'utf8');
const pageApi = readdirSync(jsDir).filter((f) => f.endsWith('.js')).sort()
  .map((f) => readFileSync(path.join(jsDir, f), 'utf8')).join('\n;\n');

// A page whose handler answers each posted text with `answer(text)`: a promise the relay
// waits on. With `withPageApi` the page API runs first, without a handler of its own, as in
// the page's world.
function page(answer, { withPageApi = false } = {}) {
  const dom = new JSDOM('<!DOCTYPE html><body></body>', { runScripts: 'outside-only' });
  const w = dom.window;
  opened.push(w);
  if (!w.TextEncoder) Object.assign(w, { TextEncoder, TextDecoder });
  if (withPageApi) {
    w.eval(pageApi.replaceAll('"__BT_BRIDGE_KEY__"', '"k1"').replaceAll('"__BT_WINDOW_LABEL__"', '"main"')
      .replaceAll('"__BT_APP_INFO__"', '{}'));
  }
  const posted = [];
  w.webkit = { messageHandlers: { __host: { postMessage(text) { posted.push(text); return answer(text); } } } };
  w.eval(relay);
  const replies = [];
  for (const name of ['__bt_bridge_reply_to', '__bt_bridge_reply'])
    w.document.addEventListener(name, (e) => replies.push([name.slice(12), e.detail]));
  const fire = (name, detail) => w.document.dispatchEvent(new w.CustomEvent(name, { detail }));
  return { w, posted, replies, fire };
}
const opened = [];
afterEach(() => { while (opened.length) opened.pop().close(); });
const settle = () => new Promise((r) => setTimeout(r, 0));
const never = () => new Promise(() => {});

test('calls: what the relay posts for the events before it', async () => {
  const long = 'x'.repeat(1100);
  const cases = [
    ['a call after its body', [['body', '{"a":1}'], ['call', '7\nk1\n"echo"']], ['k1\n"echo"\n{"a":1}']],
    ['a call without a body first', [['call', '7\nk1\n"echo"']], []],
    ['a body that is no text', [['body', 5], ['call', '7\nk1\n"echo"']], []],
    ['a call that is no text uses up the body', [['body', '{}'], ['call', 7], ['call', '8\nk1\n"echo"']], []],
    ['two calls, each with its body', [['body', '1'], ['call', '1\nk\n"a"'], ['body', '2'], ['call', '2\nk\n"b"']],
      ['k\n"a"\n1', 'k\n"b"\n2']],
    ['a short text keeps its characters', [['body', '"가"'], ['call', '1\nk\n"a"']], ['k\n"a"\n"가"']],
    ['a long text with a few past ASCII goes as escapes', [['body', `"${long}가😀"`], ['call', '1\nk\n"a"']],
      [`k\n"a"\n"${long}\\uac00\\ud83d\\ude00"`]],
    ['a long text mostly past ASCII keeps its characters', [['body', `"${'가'.repeat(1100)}"`], ['call', '1\nk\n"a"']],
      [`k\n"a"\n"${'가'.repeat(1100)}"`]],
  ];
  for (const [name, events, expected] of cases) {
    const p = page(never);
    for (const [kind, detail] of events) p.fire(`__bt_bridge_${kind}`, detail);
    assert.deepEqual(p.posted, expected, name);
  }
});

test('answers: only a text given as the reply\'s error message goes back, after its call\'s id', async () => {
  const cases = [
    ['the error message', (w) => Promise.reject(new w.Error('{"ok":true,"value":1}')), [['reply_to', '7'], ['reply', '{"ok":true,"value":1}']]],
    ['an empty message', (w) => Promise.reject(new w.Error('')), [['reply_to', '7'], ['reply', '']]],
    ['a resolved value', () => Promise.resolve('{"ok":true,"value":1}'), []],
    ['no answer (a dropped call)', () => Promise.resolve(undefined), []],
    ['a rejection without a message', () => Promise.reject('text'), []],
  ];
  for (const [name, answer, expected] of cases) {
    let w;
    const p = page(() => answer(w));
    w = p.w;
    p.fire('__bt_bridge_body', '{}');
    p.fire('__bt_bridge_call', '7\nk1\n"echo"');
    await settle();
    assert.deepEqual(p.replies, expected, name);
  }
});

test('the page API and the relay: invoke settles from the text the handler answers with', async () => {
  const p = page((text) => {
    const [, cmd, body] = text.split('\n');
    const answer = JSON.parse(cmd) === 'echo' ? { ok: true, value: JSON.parse(body) } : { ok: false, error: 'Command nope not found' };
    return Promise.reject(new p.w.Error(JSON.stringify(answer)));
  }, { withPageApi: true });
  assert.deepEqual(JSON.parse(JSON.stringify(await p.w.__HOST__.core.invoke('echo', { s: '가', n: [1, 2] }))), { s: '가', n: [1, 2] });
  await assert.rejects(p.w.__HOST__.core.invoke('nope', {}), (e) => e === 'Command nope not found');
  assert.equal(p.posted[0].split('\n')[0], 'k1');
});
