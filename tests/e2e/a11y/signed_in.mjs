// The demo app signed in, with the demo mail servers when Dovecot is installed, for the
// keyboard suites: `signedIn()` registers the suite's before and after hooks and answers a
// getter of the app.
import { after, before } from 'node:test';

import { startDemoApp } from '../../fixtures/demo/app.mjs';
import { setup as mailSetup } from '../../screenshots/shots/70-mail.mjs';

export function signedIn({ env = {} } = {}) {
  let app, stopMail;
  before(async () => {
    const got = await mailSetup();
    stopMail = got && got.stop;
    app = await startDemoApp({ env: { ...((got && got.env) || {}), ...env } });
    await app.signIn();
  });
  after(async () => {
    if (app) await app.stop();
    if (stopMail) await stopMail();
  });
  return () => app;
}
