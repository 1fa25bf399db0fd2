// The sign-in pages: start (tenant code), tenant search, login with the tenant's branding,
// sign-up, a refused login; ends signed in on the room list.
const APP = 'app://localhost/desktop/';

export default async function (g) {
  const { s, waitFor } = g;
  const page = async (file, ready) => {
    await s.navigate(APP + file);
    await waitFor(() => s.run(`return document.readyState === 'complete' && !!document.querySelector(${JSON.stringify(ready)})`), { what: file });
    await g.sleep(400);
  };
  await page('index.html', '#company_code');
  await g.shot('start');

  await page('i_tenant_find.html', '#invite_code');
  await s.run(`document.getElementById('invite_code').value = ${JSON.stringify(g.demo.invite)}; findCompany(); return true;`);
  await waitFor(() => s.run(`return document.getElementById('useBtn').style.display === ''`), { what: 'the found company' });
  await g.sleep(400);
  await g.shot('tenant-search');

  await s.run(`sessionStorage.setItem('tenant_code', ${JSON.stringify(g.demo.tenant)}); return true;`);
  await page('i_login.html', '#loginbtn');
  await waitFor(() => s.run(`return document.getElementById('brandName').textContent === ${JSON.stringify(g.demo.company)}`), { what: 'the branding' });
  await g.shot('login');

  await s.run(`document.getElementById('login_id').value = 'demo'; document.getElementById('login_pw').value = 'wrong';
    document.getElementById('loginbtn').click(); return true;`);
  await waitFor(() => s.run(`return !!document.querySelector('.swal2-popup')`), { what: 'the refusal dialog' });
  await g.sleep(500);
  await g.shot('login-refused');

  await page('i_signup.html', 'form');
  await g.shot('signup');

  // Signing in: the room list shows its loading state until the server's list arrives.
  await page('i_login.html', '#loginbtn');
  g.t.delayNext('GET', '/brim/chat/ch/list', { delayMs: 4000 });
  g.t.delayNext('GET', '/brim/chat/sync', { delayMs: 4000 });
  await s.run(`document.getElementById('login_id').value = ${JSON.stringify(g.demo.login.user_id)};
    document.getElementById('login_pw').value = ${JSON.stringify(g.demo.login.user_pw)};
    document.getElementById('loginbtn').click(); return true;`);
  await waitFor(async () => (await s.url()).endsWith('/desktop/i_channel.html'), { what: 'the room list page' });
  await g.sleep(1200);
  await g.shot('room-list-loading');
  await g.waitRoomList();
}
