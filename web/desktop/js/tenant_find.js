// The tenant lookup page: finding the tenant code from an invite code (the page's own
// request, not the proxy). `findCompany` and `useCompanyCode` stay global functions.
var foundCompanyCode = null;

async function findCompany() {
  var $id = BtPage.$id;
  var code = $id('invite_code').value.trim();
  if (!code) {
    BtPage.inform('초대 코드 확인', '초대 코드를 입력해주세요.', 'warning');
    return;
  }
  var answer;
  try {
    var res = await fetch(webServerURL + '/brim/company/find', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ invite_code: code })
    });
    answer = await res.json();
  } catch (e) {
    BtPage.inform('통신 에러', '관리자에게 문의해주세요.', 'warning');
    return;
  }
  var data = answer && answer.result === 'success' ? answer.data : null;
  var comId = data && typeof data === 'object' ? BtPage.str(data.com_id) : '';
  // The code becomes part of the tenant's host name: only a DNS label is taken.
  if (!/^[A-Za-z0-9-]{1,63}$/.test(comId)) {
    BtPage.inform('조회 실패', '유효하지 않은 초대 코드입니다.', 'warning');
    return;
  }
  foundCompanyCode = comId;
  $id('resultCompanyName').textContent = data.com_name || '회사명';
  $id('resultCompanyCode').textContent = '회사 코드: ' + comId;
  var box = $id('resultBox');
  if (window.jQuery && jQuery.fn && jQuery.fn.slideDown) jQuery(box).slideDown(200);
  else box.style.display = 'block';
  $id('findBtn').style.display = 'none';
  $id('useBtn').style.display = '';
}

function useCompanyCode() {
  if (!foundCompanyCode) return;
  sessionStorage.setItem('tenant_code', foundCompanyCode);
  location.href = './i_login.html';
}

BtPage.$id('inviteForm').addEventListener('submit', function (event) {
  event.preventDefault();
  findCompany();
});
BtPage.$id('useBtn').addEventListener('click', useCompanyCode);
