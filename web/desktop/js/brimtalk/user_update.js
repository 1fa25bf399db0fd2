// The profile page of the main window: name, rank, position and password on the tenant
// server, and the profile picture. The stored user (`login_user`) changes only after the
// server has taken the change.
(function () {
  'use strict';

  var TAG = '[user_update]';
  var DEFAULT_PICTURE = './img/renewal/user01.jpg';
  var ACCENT = '#3660d8';

  var str = window.BtPage.str, errText = window.BtPage.errText, $id = window.BtPage.$id, api = window.BtPage.api;
  var loginUser = window.BtPage.loginUser, tenantServer = window.BtPage.tenantServer;
  function storeUser(u) { window.localStorage.setItem('login_user', JSON.stringify(u)); }
  function pictureOf(u) {
    var p = str(u.user_img).trim();
    return /^(https?:\/\/|\.\/img\/)/i.test(p) ? p : DEFAULT_PICTURE;
  }
  // BtPage's dialog in this page's colours.
  function profileDialog(options) {
    return window.BtPage.dialog(Object.assign({ confirmButtonText: '확인', confirmButtonColor: ACCENT, customClass: { popup: 'bt-swal' } }, options));
  }

  function setUserInfo() {
    var u = loginUser();
    $id('brim_userinfo_name').value = str(u.user_nm);
    $id('brim_userinfo_lank').value = str(u.user_rank);
    $id('brim_userinfo_position').value = str(u.user_position);
    $id('brim_userinfo_id').textContent = str(u.user_id) || '-';
    var img = $id('brim_userinfo_img');
    img.src = pictureOf(u);
    img.onerror = function () { img.onerror = null; img.src = DEFAULT_PICTURE; };
  }

  // The server took the change: BtPage's accepted answer, where a `result` of null or
  // undefined says nothing (only a `result` of anything but "success" refuses).
  function changeAccepted(res) {
    var body = res && res.data;
    var silent = !!body && typeof body === 'object' && body.result == null;
    return window.BtPage.accepted(silent ? { status: res.status } : res);
  }

  var saving = false;

  function onSubmitUserInfo() {
    if (saving) return Promise.resolve(false);
    var pass = $id('newPass').value, again = $id('newPass1_1').value;
    if (pass !== '' && pass !== again) {
      return profileDialog({ titleText: '비밀번호 불일치', text: '새 비밀번호와 확인 값이 일치하지 않습니다.', icon: 'warning' })
        .then(function () { return false; });
    }
    var u = loginUser();
    var body = {
      user_id: u.user_id, user_idx: u.user_idx,
      user_nm: $id('brim_userinfo_name').value.trim(),
      user_position: $id('brim_userinfo_position').value.trim(),
      user_rank: $id('brim_userinfo_lank').value.trim()
    };
    if (pass !== '') body.user_pw = pass;
    saving = true;
    return profileDialog({ titleText: '수정 하시겠습니까?', icon: 'question', showCancelButton: true, cancelButtonText: '취소' }).then(function (r) {
      if (!r || !r.isConfirmed) return false;
      return Promise.resolve().then(function () {
        return api().httpPost(tenantServer() + '/brim/user/update', body);
      }).then(function (res) {
        if (!changeAccepted(res)) {
          var msg = res && res.data && typeof res.data === 'object' ? str(res.data.message) : '';
          console.warn(TAG, '프로필 수정 거절:', res && res.status);
          profileDialog({ titleText: '수정 실패', text: msg || '프로필을 수정하지 못했습니다.', icon: 'error' });
          return false;
        }
        var now = loginUser();
        now.user_nm = body.user_nm;
        now.user_position = body.user_position;
        now.user_rank = body.user_rank;
        storeUser(now);
        window.location.reload();
        return true;
      }, function (e) {
        console.warn('에러 발생:', errText(e));
        profileDialog({ titleText: '수정 실패', text: '서버와 통신하지 못했습니다. 잠시 후 다시 시도해주세요.', icon: 'error' });
        return false;
      });
    }).then(function (v) { saving = false; return v; }, function (e) { saving = false; throw e; });
  }

  function readBytes(file) {
    if (typeof file.arrayBuffer === 'function') return file.arrayBuffer();
    return new Promise(function (resolve, reject) {
      var r = new FileReader();
      r.onload = function () { resolve(r.result); };
      r.onerror = function () { reject(r.error); };
      r.readAsArrayBuffer(file);
    });
  }

  // The picture goes up through HostAPI's upload (the sign-in headers, one refresh and one
  // retry on 401) as the parts "files" (the file) and "user_idx".
  function uploadPicture(file, bytes) {
    var u = loginUser();
    return api().uploadFile({
      url: tenantServer() + '/brim/user/img/update', headers: {},
      files: [{ name: file.name || 'profile', data: bytes, part_name: 'files' }],
      fields: { user_idx: str(u.user_idx) }
    });
  }

  function onChangeImage(input) {
    var file = input && input.files && input.files[0];
    if (!file) return Promise.resolve(false);
    var img = $id('brim_userinfo_img');
    try { img.onerror = null; img.src = URL.createObjectURL(file); } catch (e) { /* no preview */ }
    return readBytes(file).then(function (buf) {
      return uploadPicture(file, new Uint8Array(buf));
    }).then(function (res) {
      var answer = JSON.parse(res && res.body);
      var path = answer && Array.isArray(answer.data) ? answer.data[0] : null;
      if (typeof path !== 'string' || !path) throw new Error('응답에 사진 경로가 없습니다 (' + (res && res.status) + ')');
      var u = loginUser();
      u.user_img = /^https?:\/\//i.test(path) ? path : tenantServer() + (path.charAt(0) === '/' ? '' : '/') + path;
      storeUser(u);
      profileDialog({ titleText: '변경 완료', text: '사용자 사진을 변경했습니다!', icon: 'success' });
      return true;
    }).catch(function (e) {
      console.warn('파일 업로드 실패:', errText(e));
      return false;
    });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', setUserInfo);
  else setUserInfo();

  window.setUserInfo = setUserInfo;
  window.onSubmitUserInfo = onSubmitUserInfo;
  window.onChangeImage = onChangeImage;
})();
