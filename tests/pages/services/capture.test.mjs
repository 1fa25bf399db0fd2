// The capture overlay and the capture preview on the compatibility bridge (host-bridge.js),
// with the capture, dialog, clipboard and child-window commands scripted.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { FakeApp, plain } from '../harness/harness.mjs';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const apps = [];
afterEach(async () => { while (apps.length) await apps.pop().close(); });

async function open(path, commands = {}) {
  const app = new FakeApp({ commands: { capture_screen: () => PNG, ...commands } });
  apps.push(app);
  const p = await app.open(path, { label: path.includes('preview') ? 'chat_-998' : 'chat_-999' });
  p.$ = (sel) => p.document.querySelector(sel);
  return p;
}

function mouse(p, type, target, x, y) {
  target.dispatchEvent(new p.window.MouseEvent(type, { clientX: x, clientY: y, bubbles: true, cancelable: true }));
}
function drag(p, [x0, y0], [x1, y1]) {
  mouse(p, 'mousedown', p.$('#overlay'), x0, y0);
  mouse(p, 'mousemove', p.document, (x0 + x1) / 2, (y0 + y1) / 2);
  mouse(p, 'mousemove', p.document, x1, y1);
  mouse(p, 'mouseup', p.document, x1, y1);
}
const sent = (p) => p.calls.filter((c) => ['capture_screen', 'close_child_window'].includes(c.cmd))
  .map((c) => (c.cmd === 'capture_screen' ? ['capture', plain(c.args.rect)] : ['close', c.args.chIdx]));

test('overlay: a drag sends the rectangle in device pixels, from either corner', async () => {
  const p = await open('desktop/capture/capture.html');
  Object.defineProperty(p.window, 'devicePixelRatio', { value: 1.5, configurable: true });
  drag(p, [10, 20], [111, 71]);
  assert.equal(p.$('#selection').style.display, 'none', 'the box hides on release');
  drag(p, [111, 71], [10, 20]);
  await p.waitFor(() => sent(p).length === 2);
  assert.deepEqual(sent(p), [['capture', { x: 15, y: 30, width: 151, height: 76 }], ['capture', { x: 15, y: 30, width: 151, height: 76 }]]);
  // capture-data then shows the picture in the preview window.
  await p.waitFor(() => p.commands('open_child_window').length === 2);
  assert.deepEqual(plain(p.commands('open_child_window')[0].args), { chIdx: -998, urlParams: 'mode=preview' });
});

test('overlay: the box follows the pointer while dragging', async () => {
  const p = await open('desktop/capture/capture.html');
  mouse(p, 'mousedown', p.$('#overlay'), 50, 60);
  const box = p.$('#selection');
  assert.deepEqual([box.style.display, box.style.left, box.style.top, box.style.width, box.style.height], ['block', '50px', '60px', '0px', '0px']);
  mouse(p, 'mousemove', p.document, 20, 100);
  assert.deepEqual([box.style.left, box.style.top, box.style.width, box.style.height], ['20px', '60px', '30px', '40px']);
  mouse(p, 'mousemove', p.window.document.body, 80, 10);   // anywhere on the page
  assert.deepEqual([box.style.left, box.style.top, box.style.width, box.style.height], ['50px', '10px', '30px', '50px']);
});

test('overlay: a click without movement, a flat drag and Escape cancel; Escape mid-drag lets the drag end too', async () => {
  const p = await open('desktop/capture/capture.html');
  const cancel = [['close', -999], ['close', -998]];
  drag(p, [30, 30], [30, 30]);
  await p.waitFor(() => sent(p).length === 2);
  assert.deepEqual(sent(p), cancel, 'a click cancels');
  drag(p, [30, 30], [90, 30]);
  await p.waitFor(() => sent(p).length === 4);
  assert.deepEqual(sent(p).slice(2), cancel, 'no height: cancel');
  p.document.dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  await p.waitFor(() => sent(p).length === 6);
  assert.deepEqual(sent(p).slice(4), cancel, 'Escape cancels');

  mouse(p, 'mousedown', p.$('#overlay'), 0, 0);
  mouse(p, 'mousemove', p.document, 40, 40);
  p.document.dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  await p.waitFor(() => sent(p).length === 8);
  mouse(p, 'mouseup', p.document, 40, 40);
  await p.waitFor(() => sent(p).length === 9);
  assert.deepEqual(sent(p).slice(6), [...cancel, ['capture', { x: 0, y: 0, width: 40, height: 40 }]]);
  mouse(p, 'mouseup', p.document, 40, 40);
  await p.app.idle();
  assert.equal(sent(p).length, 9, 'a release without a drag sends nothing');
});

test('preview: a valid picture is held; a bad one keeps the old; save, copy and cancel', async () => {
  const saved = [];
  const p = await open('desktop/capture/preview.html', {
    'plugin:dialog|save': () => '/tmp/shot.png',
    save_capture: (a) => { saved.push(a); return null; },
  });
  assert.equal(p.document.title, 'Screenshot Preview');
  assert.equal(p.$('.title-bar').textContent, '캡처 미리보기');
  const img = p.$('#preview-image');
  assert.equal(img.alt, 'Captured screenshot');

  p.$('#save-btn').click();
  p.$('#copy-btn').click();
  await p.waitFor(() => p.logs.filter((l) => l.level === 'warn').length >= 2);
  assert.deepEqual(p.logs.filter((l) => l.level === 'warn').map((l) => l.text), ['저장할 이미지 데이터가 없습니다.', '복사할 이미지 데이터가 없습니다.']);

  p.app.emit('display-image', PNG);
  await p.waitFor(() => img.getAttribute('src') === PNG);
  assert.equal(img.alt, '캡처된 이미지');
  for (const bad of ['data:image/jpeg;base64,/9j/', 'javascript:alert(1)', 42, null]) {
    p.app.emit('display-image', bad);
    await p.waitFor(() => img.alt === '이미지를 불러올 수 없습니다.');
    assert.equal(img.getAttribute('src'), PNG, 'the earlier picture stays');
    img.alt = '';
  }
  assert.equal(p.logs.filter((l) => l.level === 'error' && l.text.startsWith('잘못된 이미지 데이터 URL을 받았습니다:')).length, 4);
  const second = 'data:image/png;base64,AAAA';
  p.app.emit('display-image', second);
  await p.waitFor(() => img.getAttribute('src') === second);

  p.$('#save-btn').click();
  await p.waitFor(() => saved.length === 1);
  assert.deepEqual(saved, [{ dataUrl: second, savePath: '/tmp/shot.png' }]);
  const dialog = p.commands('plugin:dialog|save')[0].args.options;
  assert.match(dialog.defaultPath, /^capture-\d+\.png$/);
  assert.deepEqual(plain(dialog.filters), [{ name: 'PNG', extensions: ['png'] }]);

  p.$('#copy-btn').click();
  await p.waitFor(() => p.commands('plugin:clipboard-manager|write_image').length === 1);
  assert.equal(p.commands('plugin:clipboard-manager|write_image')[0].args.image, second);

  p.$('#cancel-btn').click();
  await p.waitFor(() => p.commands('close_child_window').length === 2);
  assert.deepEqual(p.commands('close_child_window').map((c) => c.args.chIdx), [-999, -998]);
});
