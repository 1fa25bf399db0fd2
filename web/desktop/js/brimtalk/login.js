// Start and login pages: the company (tenant) code step, the login itself, the session it
// leaves in web storage and the announcement of the signed-in user to every window.
// Classic script; its functions are called by the pages' buttons and inline scripts.
/* exported goToLogin, changeCompany, loginProcess */

// A tenant code as it may enter a host name: letters, digits and '-', 1 to 63 characters.
var BT_TENANT_CODE_RE = /^[A-Za-z0-9-]{1,63}$/;

// Announces the signed-in user to every window (`ipc-login`), with the tenant code added.
function ele_user_info(text) {
  var out = text;
  try {
    var rec = JSON.parse(text);
    if (rec && typeof rec === 'object') {
      rec.tenant_code = BtPage.tenantCode();
      out = JSON.stringify(rec);
    }
  } catch (e) { out = text; }
  return Promise.resolve().then(function () { return HostAPI.emit('ipc-login', out); })
    .catch(function (e) { console.warn('[login] ipc-login emit 실패:', e && e.message ? e.message : e); });
}

// Tenant step of the start page.
function goToLogin() {
  var field = document.getElementById('company_code');
  var code = String(field ? field.value : '').trim();
  if (!code) {
    BtPage.inform('회사 코드 확인', '회사 코드를 입력해주세요.', 'warning');
    return;
  }
  if (!BT_TENANT_CODE_RE.test(code)) {
    BtPage.inform('회사 코드 확인', '회사 코드는 영문, 숫자와 - 만 쓸 수 있습니다.', 'warning');
    return;
  }
  sessionStorage.setItem('tenant_code', code);
  updateTenantUrls(code);
  location.href = './i_login.html';
}

// Login page: forget the session's tenant code and go back to the start page.
function changeCompany() {
  sessionStorage.removeItem('tenant_code');
  sessionStorage.removeItem('company_id');
  location.href = './index.html';
}

// The user record kept as `login_user`, from a "success" login answer.
function btUserRecord(answer) {
  var rec = {};
  var data = answer.data && typeof answer.data === 'object' ? answer.data : {};
  Object.keys(data).forEach(function (k) { rec[k] = data[k]; });
  rec.atoken = answer.token;
  rec.roles = Array.isArray(answer.roles) ? answer.roles : [];
  rec.permissions = Array.isArray(answer.permissions) ? answer.permissions : [];
  if (answer.gitea && typeof answer.gitea === 'object') rec.gitea = answer.gitea;
  if (rec.user_img) rec.user_img = resolveFileUrl(rec.user_img);
  return rec;
}

// The project-management user record kept as `pm_current_user`.
function btPmUser(rec) {
  var roles = rec.roles || [];
  return {
    id: rec.user_idx,
    login: rec.user_id,
    firstName: rec.user_nm || '',
    lastName: '',
    email: rec.email || '',
    role: (roles[0] && roles[0].role_code) || 'member',
    roles: roles,
    permissions: rec.permissions || [],
    avatar: rec.user_img || null,
    status: 'active',
    position: rec.user_position || '',
    rank: rec.user_rank || ''
  };
}

function btStoreGitea(gitea) {
  if (!gitea || !gitea.token) return;
  localStorage.setItem('gitea_token', gitea.token);
  localStorage.setItem('gitea_username', gitea.username || '');
  localStorage.setItem('gitea_server_url', gitea.server_url || '');
  localStorage.setItem('gitea_repo_owner', gitea.repo_owner || '');
  document.cookie = 'gitea_token=' + encodeURIComponent(gitea.token) + '; path=/gitea/; SameSite=Lax';
}

// The copy of the user record for the local database: the same record without tokens.
function btCacheRecord(rec) {
  var copy = JSON.parse(JSON.stringify(rec));
  delete copy.atoken;
  if (copy.gitea && typeof copy.gitea === 'object') delete copy.gitea.token;
  return copy;
}

// Login of the login page.
async function loginProcess() {
  var id = document.getElementById('login_id').value;
  var pw = document.getElementById('login_pw').value;
  var tenant = sessionStorage.getItem('tenant_code') || sessionStorage.getItem('company_id');
  if (!tenant) {
    location.replace('./index.html');
    return;
  }
  updateTenantUrls(tenant);
  if (!id || !pw) {
    BtPage.inform('로그인 정보 확인', '계정 또는 패스워드를 확인해주세요!', 'warning');
    return;
  }

  var url = webServerURL + '/brim/login';
  console.log('[login] 요청:', url);
  var res;
  try {
    res = await HostAPI.httpPost(url, { user_id: id, user_pw: pw });
  } catch (e) {
    BtPage.inform('통신 에러', '관리자에게 문의해주세요', 'error');
    return;
  }
  var answer = res && res.data && typeof res.data === 'object' ? res.data : {};

  if (answer.result === 'success') {
    var rec = btUserRecord(answer);
    if (rec.gitea) btStoreGitea(rec.gitea);
    var text = JSON.stringify(rec);
    localStorage.setItem('login_user', text);
    localStorage.setItem('atoken', answer.token);
    HostAPI.storeTokens(answer);
    localStorage.setItem('tenant_code', tenant);
    sessionStorage.setItem('_gitea_login_id', id);
    localStorage.setItem('_gitea_login_id', id);
    ele_user_info(text);
    try {
      await HostAPI.dbInsertUserinfo({ user_id: id, user_pw: null, json_text: JSON.stringify(btCacheRecord(rec)) });
    } catch (e) {
      console.warn('USERINFO 로그인 캐시 저장 실패:', e && e.message ? e.message : e);
    }
    try {
      sessionStorage.setItem('pm_current_user', JSON.stringify(btPmUser(rec)));
      if (Array.isArray(answer.roles)) localStorage.setItem('pm_user_roles', JSON.stringify(answer.roles));
      if (Array.isArray(answer.permissions)) {
        sessionStorage.setItem('pm_user_permissions', JSON.stringify(answer.permissions));
        localStorage.setItem('pm_user_permissions', JSON.stringify(answer.permissions));
      }
    } catch (e) {
      console.warn('PM 세션 동기화 실패:', e && e.message ? e.message : e);
    }
    location.href = './i_channel.html';
  } else if (answer.result === 'hold') {
    BtPage.inform('승인중', '해당 계정은 이용 승인중 입니다', 'info');
  } else {
    BtPage.inform('로그인 정보 불일치', '로그인 정보를 확인해주세요', 'error');
  }
}

// The version line of the start and login pages.
function btShowVersion() {
  Promise.resolve().then(function () { return HostAPI.invoke('get_app_version'); }).then(function (v) {
    var el = document.getElementById('app-version');
    if (el && v) el.textContent = 'v' + v;
  }).catch(function (e) { console.warn('[login] 버전 조회 실패:', e && e.message ? e.message : e); });
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', btShowVersion);
else btShowVersion();
