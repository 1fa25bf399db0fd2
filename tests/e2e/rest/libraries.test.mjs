// The page libraries and fonts as the real web view gets them from the app origin: each
// script runs and publishes its global at the pinned version, and the shared style sheets
// bring their fonts (through main.css's import of the Pretendard sheet).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { DEFINE_LOAD } from '../../fixtures/webdriver/app_steps.mjs';
import { startSession, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';

describe('page libraries in the real web view', () => {
  let s;
  before(async () => {
    s = await startSession();
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
    await waitFor(async () => (await s.run(`return document.readyState`)) === 'complete', { what: 'the start page loaded' });
  });
  after(async () => { await stopSession(s); });

  test('scripts load in page order and publish their globals', async () => {
    const r = await s.run(`${DEFINE_LOAD}
      for (const src of ['js/jquery-2.2.4.min.js', '../vendor/jstree@3.2.1/jstree.min.js',
          '../vendor/sweetalert2@11.10.2/sweetalert2.all.min.js', '../vendor/axios/axios.min.js',
          '../vendor/vanillajs-datepicker@1.3.4/js/datepicker-full.min.js', '../vendor/xlsx.full.min.js',
          '../vendor/swiper@11/swiper-bundle.min.js', 'js/crypto-3.1.2.js', 'js/socket.js',
          'js/vertx-eventbus.js', 'js/file.keelstone.js']) {
        await load(src + '?v=20260719b');
      }
      return {
        jquery: jQuery.fn.jquery, jstree: typeof jQuery.fn.jstree, swal: Swal.version,
        axios: axios.VERSION, datepicker: typeof Datepicker, xlsx: XLSX.version,
        swiper: typeof Swiper, md5: CryptoJS.MD5('abc').toString(),
        sockjs: typeof SockJS, eventbus: typeof EventBus, upload: typeof FileWithForm,
      };`);
    assert.deepEqual(r, {
      jquery: '2.2.4', jstree: 'function', swal: '11.10.2', axios: '1.13.4', datepicker: 'function',
      xlsx: '0.18.5', swiper: 'function', md5: '900150983cd24fb0d6963f7d28e17f72',
      sockjs: 'function', eventbus: 'function', upload: 'function',
    });
  });

  test('the shared style sheets bring the Pretendard, display, icon and web fonts', async () => {
    const r = await s.run(`
      for (const href of ['../vendor/fonts/google-fonts.css', '../vendor/font-awesome@6.4.0/css/all.min.css', 'css/main.css']) {
        await new Promise((ok, bad) => {
          const el = document.createElement('link');
          el.rel = 'stylesheet';
          el.href = href;
          el.onload = ok;
          el.onerror = () => bad(new Error('could not load ' + href));
          document.head.appendChild(el);
        });
      }
      const out = {};
      for (const [name, font] of [['pretendard', '500 16px "Pretendard Variable"'], ['display', '800 16px Freesentation'],
          ['icons', '900 16px "Font Awesome 6 Free"'], ['montserrat', '700 16px Montserrat'], ['roboto', '400 16px Roboto'],
          ['rubik', '500 16px Rubik']]) {
        const faces = await document.fonts.load(font, 'Aa가');
        out[name] = faces.length > 0 && faces.every((f) => f.status === 'loaded');
      }
      return out;`);
    assert.deepEqual(r, { pretendard: true, display: true, icons: true, montserrat: true, roboto: true, rubik: true });
  });
});
