// Sign-up page: checks the form and sends the request for a new account; an administrator
// approves it later. Classic script; `ext_agency_user_save` and `reg_check` are globals.

var BT_PATTERNS = {
  // At least one lower-case letter, one digit and one of #?!@$ %^&*- ; 8 characters or more.
  pw: /^(?=[\s\S]*[a-z])(?=[\s\S]*\d)(?=[\s\S]*[#?!@$ %^&*-])[\s\S]{8,}$/,
  email: /^([a-z0-9_\.-]+)@([\da-z\.-]+)\.([a-z\.]{2,6})$/,
  phone: /^\d{3}-\d{3,4}-\d{4}$/,
  tel: /^\d{2,3}-\d{3,4}-\d{4}$/
};

// Whether `value` matches the pattern of `kind` ("pw", "email", "phone", "tel").
function reg_check(kind, value) {
  var re = BT_PATTERNS[kind];
  return !!re && re.test(String(value == null ? '' : value));
}

// Checks the fields in order and sends the request. Success is told only for a 2xx answer
// whose `result` is "success"; any other answer shows the failure (the server's message
// when it gives one).
async function ext_agency_user_save(account, password, passwordCheck, name, rank, position, organ) {
  if (!account) return BtPage.inform('계정 에러', '계정을 입력해주세요.', 'warning');
  if (!reg_check('pw', password) || password !== passwordCheck) {
    return BtPage.inform('비밀번호 에러', '비밀번호를 확인해주세요\r\n비밀번호는 8자리 이상(영어,숫자,특수기호 포함)입니다.', 'warning');
  }
  if (!name) return BtPage.inform('이름 에러', '이름을 입력해주세요.', 'warning');
  if (!rank) return BtPage.inform('직급 에러', '직급을 입력해주세요.', 'warning');
  if (!position) return BtPage.inform('직책 에러', '직책을 입력해주세요.', 'warning');

  var body = {
    user_id: account, user_pw: password, user_nm: name, user_rank: rank,
    a_token: '', user_position: position, agen_cd: organ || ''
  };
  var res;
  try {
    res = await HostAPI.httpPost(webServerURL + '/brim/user/save', body);
  } catch (e) {
    console.error('[signup] 사용신청 요청 실패:', e && e.message ? e.message : e);
    return;
  }
  var answer = res && res.data && typeof res.data === 'object' ? res.data : {};
  if (BtPage.accepted(res, true)) {
    var done = await BtPage.inform('회원가입 완료', '사용신청했습니다.\r\n관리자 승인 후 사용가능합니다.', 'success');
    if (done && done.isConfirmed) location.href = './index.html';
    return;
  }
  var reason = typeof answer.message === 'string' && answer.message ? answer.message : '잠시 후 다시 시도해주세요.';
  return BtPage.inform('사용신청 실패', reason, 'error');
}

document.addEventListener('DOMContentLoaded', function () {
  var form = document.getElementById('signForm');
  if (!form) return;
  form.addEventListener('submit', function (ev) {
    ev.preventDefault();
    var v = function (id) { var el = document.getElementById(id); return el ? el.value : ''; };
    ext_agency_user_save(v('signEmail'), v('signPassword'), v('signPasswordCheck'), v('signName'),
      v('signRank'), v('signPosition'), v('organName'));
  });
});
