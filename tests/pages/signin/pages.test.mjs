// The sign-in pages as they are: each page's body, its own scripts and inline scripts in
// order, with SweetAlert2 from node_modules, in jsdom windows of one app.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { FakeApp, webRoot } from '../harness/harness.mjs';

const require = createRequire(import.meta.url);
const SWAL = require.resolve('sweetalert2/dist/sweetalert2.all.js');

// Opens `page` (below web/desktop): the body markup, then every script in document order.
// Vendor scripts other than SweetAlert2 are left out; `before` runs ahead of them all.
function openPage(app, page, { session = {}, before = '' } = {}) {
  const html = readFileSync(join(webRoot, 'desktop', page), 'utf8');
  const body = /<body>([\s\S]*)<\/body>/.exec(html)[1].replace(/<script[\s\S]*?<\/script>/g, '');
  const w = app.openScripts('desktop/' + page, { html: body, session });
  if (before) w.evaluate(before);
  for (const m of html.matchAll(/<script(?: src="([^"]+)")?>([\s\S]*?)<\/script>/g)) {
    const [, src, inline] = m;
    if (!src) w.evaluate(inline, page + ' (inline)');
    else if (src.startsWith('js/')) w.run(src);
    else if (src.includes('sweetalert2')) w.runFile(SWAL);
  }
  w.document.dispatchEvent(new w.window.Event('DOMContentLoaded'));
  w.window.dispatchEvent(new w.window.Event('load'));
  return w;
}

// The dialog's title, text and button. SweetAlert2 sets a title given as text (`titleText`,
// never markup) through innerText, which jsdom keeps as a property of the element.
function dialog(w) {
  const S = w.window.Swal;
  if (!S.getPopup()) return null;
  const title = S.getTitle();
  return [title.textContent || title.innerText || '', S.getHtmlContainer().textContent, S.getConfirmButton().textContent];
}

async function closeDialog(app, w) {
  w.window.Swal.clickConfirm();
  await app.clock.tick(1000);
}

function navigated(w) { return w.logs.filter((l) => l.level === 'navigation').length; }

function fill(w, values) {
  for (const [id, v] of Object.entries(values)) w.document.getElementById(id).value = v;
}

const LOGIN_ANSWER = {
  result: 'success', token: 'AT-1', refresh_token: 'RT-1', expires_in: 3600,
  data: { user_idx: 37, user_id: 'kim', user_nm: '김철수', email: 'k@x', user_img: 'https://old.example/brim/img/37.png' },
};

function loginApp(answer, status = 200) {
  const app = new FakeApp({ clock: true, tenant: (req) => (req.url.endsWith('/brim/login') ? { status, body: answer } : { status: 404, body: {} }) });
  app.local.setItem('BRIMTALK_DEV_ORIGIN', 'http://127.0.0.1:9');
  return app;
}

describe('start page', () => {
  test('the tenant step trims the code, keeps its case and refuses what is no DNS label', async () => {
    const app = new FakeApp({ clock: true });
    const w = openPage(app, 'index.html');
    await app.clock.tick(0);
    assert.equal(w.document.getElementById('company_code').placeholder, '회사 코드 입력');
    assert.equal(w.document.getElementById('tenantBtn').textContent, '다음');
    w.window.goToLogin();
    await app.clock.tick(0);
    assert.deepEqual(dialog(w), ['회사 코드 확인', '회사 코드를 입력해주세요.', '확인']);
    await closeDialog(app, w);
    for (const bad of ['acme.evil.example', 'a/b', 'a'.repeat(64), 'acme?x=1']) {
      fill(w, { company_code: bad });
      w.window.goToLogin();
      await app.clock.tick(0);
      assert.equal(dialog(w)[0], '회사 코드 확인', bad);
      await closeDialog(app, w);
    }
    assert.equal(w.window.sessionStorage.getItem('tenant_code'), null);
    assert.equal(navigated(w), 0);
    fill(w, { company_code: '  AcMe  ' });
    w.window.goToLogin();
    assert.equal(w.window.sessionStorage.getItem('tenant_code'), 'AcMe');
    assert.equal(w.window.webServerURL, 'https://acme.chat.keelstone.com');
    assert.equal(navigated(w), 1);
  });

  test('boot: a stored session announces the user and leaves; a stored tenant leaves; nothing stays', async () => {
    const app = new FakeApp({ clock: true });
    app.local.setItem('atoken', 'AT');
    app.local.setItem('login_user', JSON.stringify({ user_idx: 37 }));
    app.local.setItem('tenant_code', 'acme');
    const w = openPage(app, 'index.html');
    await app.clock.tick(0);
    assert.deepEqual([navigated(w), w.window.sessionStorage.getItem('tenant_code')], [1, 'acme']);
    assert.deepEqual(JSON.parse(app.emitsOf('ipc-login')[0].payload), { user_idx: 37, tenant_code: 'acme' });

    app.local.removeItem('atoken');
    const w2 = openPage(app, 'index.html');
    assert.deepEqual([navigated(w2), app.emitsOf('ipc-login').length], [1, 1]);
    app.local.clear();
    const w3 = openPage(app, 'index.html');
    await app.clock.tick(0);
    assert.equal(navigated(w3), 0);
    assert.equal(w3.document.getElementById('app-version').textContent, '', 'no version without an answer');
  });
});

describe('login page', () => {
  test('a success stores the session, caches the user without secrets and announces it', async () => {
    const app = loginApp({ ...LOGIN_ANSWER, gitea: { username: 'kim' } });
    app.commands.get_app_version = () => '1.0.2';
    const w = openPage(app, 'i_login.html', { session: { tenant_code: 'acme' } });
    await app.clock.tick(0);
    assert.equal(w.document.getElementById('app-version').textContent, 'v1.0.2');
    assert.equal(w.document.getElementById('companyIdDisplay').textContent, 'acme');
    fill(w, { login_id: 'kim', login_pw: 'S3cret-pw!' });
    await w.window.loginProcess();
    await app.clock.tick(0);

    const user = JSON.parse(app.local.getItem('login_user'));
    assert.deepEqual([user.user_idx, user.atoken, user.roles, user.permissions, user.gitea], [37, 'AT-1', [], [], { username: 'kim' }]);
    assert.equal(user.user_img, 'http://127.0.0.1:9/brim/img/37.png');
    assert.deepEqual(['atoken', 'rtoken', 'tenant_code', '_gitea_login_id'].map((k) => app.local.getItem(k)), ['AT-1', 'RT-1', 'acme', 'kim']);
    assert.equal(app.local.getItem('gitea_token'), null, 'a Git object without a token writes no gitea_ key');
    assert.equal(app.local.getItem('pm_user_roles'), null);
    const pm = JSON.parse(w.window.sessionStorage.getItem('pm_current_user'));
    assert.deepEqual(Object.keys(pm), ['id', 'login', 'firstName', 'lastName', 'email', 'role', 'roles', 'permissions', 'avatar', 'status', 'position', 'rank']);
    assert.deepEqual([pm.id, pm.role, pm.avatar, pm.status], [37, 'member', 'http://127.0.0.1:9/brim/img/37.png', 'active']);

    const [cached] = app.callsOf('db_insert_userinfo');
    assert.equal(cached.args.data.user_id, 'kim');
    assert.equal(cached.args.data.user_pw, null);
    assert.equal(JSON.parse(cached.args.data.json_text).atoken, undefined, 'the database copy holds no token');
    assert.equal(JSON.parse(app.emitsOf('ipc-login')[0].payload).tenant_code, 'acme');
    const [post] = app.callsOf('http_proxy');
    assert.equal(post.args.request.url, 'http://127.0.0.1:9/brim/login');
    assert.equal(post.args.request.headers['X-Tenant-Code'], 'acme');

    const everything = JSON.stringify([app.local.toJSON(), w.window.sessionStorage.toJSON(), cached.args, w.logs, w.errors.map(String)]);
    assert.ok(!everything.includes('S3cret-pw!'), 'the password is kept nowhere and never logged');
    assert.ok(!JSON.stringify(w.logs).includes('AT-1'), 'tokens are never logged');
    assert.equal(navigated(w), 1);
  });

  test('a Git token is stored with its cookie; roles fill the project-management keys', async () => {
    const app = loginApp({ ...LOGIN_ANSWER, roles: [{ role_code: 'admin' }], permissions: ['p1'],
      gitea: { token: 'g-tok', username: 'kim' } });
    const w = openPage(app, 'i_login.html', { session: { tenant_code: 'acme' } });
    fill(w, { login_id: 'kim', login_pw: 'pw' });
    await w.window.loginProcess();
    assert.deepEqual(['gitea_token', 'gitea_username', 'gitea_server_url', 'gitea_repo_owner'].map((k) => app.local.getItem(k)), ['g-tok', 'kim', '', '']);
    assert.equal(JSON.parse(w.window.sessionStorage.getItem('pm_current_user')).role, 'admin');
    assert.equal(app.local.getItem('pm_user_roles'), '[{"role_code":"admin"}]');
    assert.equal(w.window.sessionStorage.getItem('pm_user_permissions'), '["p1"]');
  });

  test('every other answer shows its dialog and stores nothing', async () => {
    const cases = [
      [{ result: 'hold' }, 200, ['승인중', '해당 계정은 이용 승인중 입니다']],
      [{ result: 'fail' }, 200, ['로그인 정보 불일치', '로그인 정보를 확인해주세요']],
      [{ result: 'success' }, 500, null],
      ['not json', 502, ['로그인 정보 불일치', '로그인 정보를 확인해주세요']],
    ];
    for (const [answer, status, want] of cases) {
      const app = loginApp(answer, status);
      const w = openPage(app, 'i_login.html', { session: { tenant_code: 'acme' } });
      fill(w, { login_id: 'kim', login_pw: 'pw' });
      await w.window.loginProcess();
      await app.clock.tick(0);
      if (want) assert.deepEqual(dialog(w).slice(0, 2), want);
      if (!want) assert.ok(dialog(w) || app.local.getItem('atoken'), 'answered');
      if (want) assert.deepEqual([app.local.getItem('atoken'), app.local.getItem('login_user')], [null, null]);
    }
    const app = loginApp({});
    app.commands.http_proxy = () => { throw 'connection refused'; };
    const w = openPage(app, 'i_login.html', { session: { tenant_code: 'acme' } });
    await w.window.loginProcess();
    await app.clock.tick(0);
    assert.deepEqual(dialog(w).slice(0, 2), ['로그인 정보 확인', '계정 또는 패스워드를 확인해주세요!']);
    await closeDialog(app, w);
    fill(w, { login_id: 'kim', login_pw: 'pw' });
    await w.window.loginProcess();
    await app.clock.tick(0);
    assert.deepEqual(dialog(w).slice(0, 2), ['통신 에러', '관리자에게 문의해주세요']);
  });

  test('without a tenant code the page leaves; branding is drawn as text', async () => {
    const app = loginApp({});
    const gone = openPage(app, 'i_login.html');
    assert.equal(navigated(gone), 1);

    const fetchStub = `window.fetch = async (url) => { window.__asked = url; return { json: async () => (
      { configured: true, logo_url: '/brim/logo.png', company_name: '<img src=x onerror=alert(1)>에이스' }) }; };`;
    const w = openPage(app, 'i_login.html', { session: { tenant_code: 'ac-me' }, before: fetchStub });
    await app.clock.tick(0);
    assert.equal(w.window.__asked, 'http://127.0.0.1:9/brim/tenant/branding?tenant=ac-me');
    const name = w.document.getElementById('brandName');
    assert.equal(name.textContent, '<img src=x onerror=alert(1)>에이스');
    assert.equal(name.children.length, 0);
    assert.equal(name.style.fontSize, '1rem');
    const logo = w.document.getElementById('brandLogo');
    assert.deepEqual([logo.src, logo.style.display], ['http://127.0.0.1:9/brim/logo.png', 'block']);
    w.window.changeCompany();
    assert.equal(w.window.sessionStorage.getItem('tenant_code'), null);
  });
});

describe('tenant lookup', () => {
  const page = (answer) => `window.fetch = async (url, init) => { window.__sent = [url, init.body, init.headers];
    if (${JSON.stringify(answer)} === 'reject') throw new TypeError('blocked'); return { json: async () => (${JSON.stringify(answer)}) }; };`;

  test('a found company is shown as text and its code becomes the session tenant', async () => {
    const app = new FakeApp({ clock: true });
    const w = openPage(app, 'i_tenant_find.html', { before: page({ result: 'success', data: { com_id: 'acme', com_name: '<b>에이스</b>' } }) });
    fill(w, { invite_code: '  INV-1 ' });
    await w.window.findCompany();
    assert.deepEqual([...w.window.__sent.slice(0, 2)], ['https://chat.keelstone.com/brim/company/find', '{"invite_code":"INV-1"}']);
    const name = w.document.getElementById('resultCompanyName');
    assert.deepEqual([name.textContent, name.children.length], ['<b>에이스</b>', 0]);
    assert.equal(w.document.getElementById('resultCompanyCode').textContent, '회사 코드: acme');
    assert.deepEqual([w.document.getElementById('findBtn').style.display, w.document.getElementById('useBtn').style.display], ['none', '']);
    w.window.useCompanyCode();
    assert.equal(w.window.sessionStorage.getItem('tenant_code'), 'acme');
  });

  test('no data, a code that is no DNS label, a failed request and an empty field', async () => {
    for (const [answer, title] of [[{ result: 'success' }, '조회 실패'], [{ result: 'fail' }, '조회 실패'],
      [{ result: 'success', data: { com_id: 'evil.example/x' } }, '조회 실패'], ['reject', '통신 에러']]) {
      const app = new FakeApp({ clock: true });
      const w = openPage(app, 'i_tenant_find.html', { before: page(answer) });
      fill(w, { invite_code: 'X' });
      await w.window.findCompany();
      await app.clock.tick(0);
      assert.equal(dialog(w)[0], title, JSON.stringify(answer));
      w.window.useCompanyCode();
      assert.equal(w.window.sessionStorage.getItem('tenant_code'), null);
    }
    const app = new FakeApp({ clock: true });
    const w = openPage(app, 'i_tenant_find.html', { before: page('reject') });
    await w.window.findCompany();
    await app.clock.tick(0);
    assert.deepEqual(dialog(w).slice(0, 2), ['초대 코드 확인', '초대 코드를 입력해주세요.']);
  });
});

describe('sign-up page', () => {
  test('the password rule', () => {
    const w = openPage(new FakeApp({ clock: true }), 'i_signup.html');
    const cases = [['ABCDEF12!', false], ['abcdef1 ', true], ['abcdef12', false], ['abc1!xy', false], ['abc1!xyz', true],
      ['가나다라마바a1!', true], ['', false]];
    for (const [pw, ok] of cases) assert.equal(w.window.reg_check('pw', pw), ok, pw);
    assert.equal(w.window.reg_check('email', 'a.b@c.com'), true);
    assert.equal(w.window.reg_check('phone', '010-1234-5678'), true);
    assert.equal(w.window.reg_check('tel', '02-123-4567'), true);
  });

  test('the checks run in order; success is told only for a 2xx "success"', async () => {
    const answers = [];
    const app = new FakeApp({ clock: true, tenant: (req) => { answers.push(JSON.parse(req.body)); return app.next; } });
    app.local.setItem('BRIMTALK_DEV_ORIGIN', 'http://127.0.0.1:9');
    const w = openPage(app, 'i_signup.html');
    const submit = async (values) => {
      fill(w, { signEmail: 'kim', signPassword: 'abcd123!', signPasswordCheck: 'abcd123!', signName: '김', signRank: '4급', signPosition: '담당', ...values });
      w.document.getElementById('signForm').dispatchEvent(new w.window.Event('submit', { cancelable: true }));
      await app.clock.tick(0);
      const d = dialog(w);
      if (d) await closeDialog(app, w);
      return d && d.slice(0, 2);
    };
    assert.deepEqual(await submit({ signEmail: '' }), ['계정 에러', '계정을 입력해주세요.']);
    assert.deepEqual(await submit({ signPasswordCheck: 'other' }), ['비밀번호 에러', '비밀번호를 확인해주세요\r\n비밀번호는 8자리 이상(영어,숫자,특수기호 포함)입니다.']);
    assert.deepEqual(await submit({ signName: '' }), ['이름 에러', '이름을 입력해주세요.']);
    assert.deepEqual(await submit({ signRank: '' }), ['직급 에러', '직급을 입력해주세요.']);
    assert.deepEqual(await submit({ signPosition: '' }), ['직책 에러', '직책을 입력해주세요.']);
    assert.equal(answers.length, 0);

    app.next = { status: 500, body: { result: 'fail', message: '이미 사용중인 계정입니다.' } };
    assert.deepEqual(await submit({}), ['사용신청 실패', '이미 사용중인 계정입니다.']);
    app.next = { status: 200, body: { result: 'fail' } };
    assert.equal((await submit({}))[0], '사용신청 실패');
    assert.equal(navigated(w), 0);
    app.next = { status: 200, body: { result: 'success' } };
    assert.deepEqual(await submit({}), ['회원가입 완료', '사용신청했습니다.\r\n관리자 승인 후 사용가능합니다.']);
    assert.equal(navigated(w), 1);
    assert.deepEqual(Object.keys(answers[0]), ['user_id', 'user_pw', 'user_nm', 'user_rank', 'a_token', 'user_position', 'agen_cd']);
    assert.deepEqual([answers[0].a_token, answers[0].agen_cd], ['', ''], 'the organisation placeholder sends an empty code');
  });
});
