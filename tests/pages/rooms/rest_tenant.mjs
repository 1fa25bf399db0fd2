// The tenant fixture's REST side alone (no chat socket) on 127.0.0.1, for page suites
// whose socket is the harness's scripted host; `routes` adds further route files.
import { Tenant, startRest } from '../../fixtures/tenant/tenant.mjs';
import rooms from '../../fixtures/tenant/routes/rooms.mjs';

export async function startRestTenant({ routes = [] } = {}) {
  const t = new Tenant();
  rooms(t);
  for (const add of routes) add(t);
  await startRest(t);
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
