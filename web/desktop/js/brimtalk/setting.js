// The settings page of the main window: the signed-in user, the information panels (terms,
// privacy, the app's version as the host reports it), the way to the mail page, sign-out and
// the end of the program.
(function () {
  'use strict';

  var TAG = '[setting]';
  var DEFAULT_PICTURE = './img/renewal/user01.jpg';
  var BOARD_DATE = '2023-12-22';

  var TERMS = [
    '제1조 (목적)',
    '이 약관은 회사가 제공하는 BRIMTALK 서비스의 이용 조건과 절차, 회사와 이용자의 권리와 의무를 정합니다.',
    '',
    '제2조 (서비스의 제공)',
    '회사는 메신저, 메일, 프로젝트 관리 등 업무용 서비스를 제공하며, 서비스의 내용은 회사의 사정에 따라 바뀔 수 있습니다.',
    '',
    '제3조 (이용자의 의무)',
    '이용자는 계정을 다른 사람과 함께 쓰지 않으며, 서비스를 법령과 이 약관에 맞게 이용합니다.'
  ].join('\n');
  var PRIVACY = [
    '1. 수집하는 개인정보',
    '이름, 아이디(이메일), 직급, 직책, 프로필 사진과 서비스 이용 기록을 수집합니다.',
    '',
    '2. 이용 목적',
    '수집한 정보는 회원 식별, 대화와 알림의 전달, 서비스 개선에만 씁니다.',
    '',
    '3. 보관 기간',
    '회원 탈퇴 시 지체 없이 파기하며, 법령이 정한 기록은 그 기간 동안 보관합니다.'
  ].join('\n');

  var appVersion = null;

  var str = window.BtPage.str, errText = window.BtPage.errText, $id = window.BtPage.$id, el = window.BtPage.el;
  var api = window.BtPage.api, inShell = window.BtPage.inShell, loginUser = window.BtPage.loginUser;
  function orDash(v) { var t = str(v).trim(); return t || '-'; }
  function pictureOf(u) {
    var p = str(u.user_img).trim();
    return /^(https?:\/\/|\.\/img\/)/i.test(p) ? p : DEFAULT_PICTURE;
  }

  function setSettingUserInfo() {
    var u = loginUser();
    $id('brim_user_name').textContent = orDash(u.user_nm);
    $id('brim_user_rank').textContent = orDash(u.user_rank);
    $id('brim_user_position').textContent = orDash(u.user_position);
    $id('brim_user_id').textContent = orDash(u.user_id);
    var img = $id('brim_user_img');
    img.src = pictureOf(u);
    img.onerror = function () { img.onerror = null; img.src = DEFAULT_PICTURE; };
  }

  // The version the host reports ("1.0.2"); null when it cannot tell.
  function loadVersion() {
    if (!inShell()) return Promise.resolve(null);
    return Promise.resolve().then(function () { return api().invoke('get_app_version'); }).then(function (v) {
      appVersion = typeof v === 'string' && v ? v : null;
      var label = $id('app_version_label');
      if (label) label.textContent = appVersion ? 'v' + appVersion : '';
      return appVersion;
    }, function (e) {
      console.warn(TAG, '버전 확인 실패:', errText(e));
      return null;
    });
  }

  function fnBoardList(kind) {
    var boards = {
      agreement: { title: '이용약관', heading: '이용약관', text: TERMS },
      privacy: { title: '개인정보취급방침', heading: '개인정보취급방침', text: PRIVACY },
      version: { title: '버전 정보', heading: '버전 정보', text: null }
    };
    var b = boards[kind];
    if (!b) return;
    var wrap = $id('brim_board_wrap'), list = $id('brim_board_list');
    $id('brim_board_title').textContent = b.title;
    list.innerHTML = '';
    var item = el('article', 'board-item');
    item.appendChild(el('h3', 'board-item-title', b.heading));
    item.appendChild(el('div', 'board-item-date', BOARD_DATE));
    if (b.text !== null) {
      item.appendChild(el('pre', 'board-item-text', b.text));
    } else {
      var line = el('p', 'board-item-version', 'Version ' + (appVersion || '-'));
      item.appendChild(line);
      if (!appVersion) loadVersion().then(function (v) { if (v) line.textContent = 'Version ' + v; });
    }
    list.appendChild(item);
    wrap.classList.add('active');
  }

  function fnpopClose() {
    var wrap = $id('brim_board_wrap');
    if (wrap) wrap.classList.remove('active');
  }

  // The mail page of the app (its own window); the host command opens or re-shows it.
  function openMailPage() {
    if (!inShell()) return Promise.resolve();
    return Promise.resolve().then(function () { return api().invoke('open_mail_page_window'); })
      .catch(function (e) { console.warn(TAG, '메일 창 열기 실패:', errText(e)); });
  }

  // Sign-out: the end of the member's session (HostAPI.endSession): the member's windows, mail
  // watcher, chat socket and toasts go, the server is told, the whole of localStorage goes and
  // the window returns to the start page.
  function logoutEventHandle() {
    if (inShell()) return api().endSession('signout');
    try { window.localStorage.clear(); } catch (e) { console.warn(TAG, '저장소 비우기 실패:', errText(e)); }
    window.location.href = './index.html';
    return Promise.resolve();
  }

  // The end of the program, the tray menu's quit item on a desktop without a tray.
  function quitApp() {
    if (!inShell()) return Promise.resolve();
    return Promise.resolve().then(function () { return api().quitApp(); })
      .catch(function (e) { console.warn(TAG, '종료 실패:', errText(e)); });
  }

  function start() {
    setSettingUserInfo();
    loadVersion();
    var quit = $id('set_quit');
    if (quit) quit.addEventListener('click', function (e) { e.preventDefault(); quitApp(); });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();

  window.setSettingUserInfo = setSettingUserInfo;
  window.fnBoardList = fnBoardList;
  window.fnpopClose = fnpopClose;
  window.logoutEventHandle = logoutEventHandle;
  window.openMailPage = openMailPage;
})();
