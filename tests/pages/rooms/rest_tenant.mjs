// The tenant fixture's REST side alone (no chat socket) on 127.0.0.1, for page suites
// whose socket is the harness's scripted host; `routes` adds further route files.
import http from 'node:http';
import { Tenant } from '../../fixtures/tenant/tenant.mjs';
import rooms from '../../fixtures/tenant/routes/rooms.mjs';

export async function startRestTenant({ routes = [] } = {}) {
  const t = new Tenant();
  rooms(t);
  for (const add of routes) add(t);
  t.server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const raw = Buffer.concat(chunks);
      t.handle(req, res, raw.toString('utf8'), raw).catch(() => { res.statusCode = 500; res.end(); });
    });
  });
  t.server.on('connection', (s) => { t.sockets.add(s); s.on('close', () => t.sockets.delete(s)); });
  // Idle connections stay open longer than a loaded machine's event-loop lag, so the page
  // client never reuses one the server is closing ("fetch failed").
  t.server.keepAliveTimeout = 120000;
  await new Promise((r) => t.server.listen(0, '127.0.0.1', r));
  t.origin = `http://127.0.0.1:${t.server.address().port}`;
  // A signed-in member: their token and the storage a room window starts with.
  t.signIn = (user) => {
    t.addUser('acme', { user_id: `u${user.user_idx}`, user_pw: 'pw', ...user });
    const { token } = t.issueTokens('acme', user);
    return {
      atoken: token, rtoken: 'R', atoken_exp: String(Date.now() + 3600e3), tenant_code: 'acme',
      BRIMTALK_DEV_ORIGIN: t.origin, login_user: JSON.stringify(user),
    };
  };
  return t;
}
