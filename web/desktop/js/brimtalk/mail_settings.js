// BtMailSettings: the mail page's account. Whose mail it is (the owner), the IMAP/SMTP
// settings form and its status line, the display copy kept in local storage (never the
// password), saving, the connection test, and starting the host's watcher for new mail.
// mail.js loads after it, asks it for the owner and whether an account is configured, and
// publishes the names the markup calls.
(function () {
  'use strict';

  var NOT_CONFIGURED_TEXT = '메일을 사용하려면 IMAP/SMTP 설정을 먼저 저장해주세요.';

  var P = window.BtPage, lsSet = P.lsSet;
  var $id = P.$id, str = P.str, errText = P.errText, loginUser = P.loginUser, invoke = P.invoke;

  var owner = '';
  var configured = false;

  function setStatus(text, ok) {
    var el = $id('mail-settings-status');
    if (!el) return;
    el.textContent = text || '';
    el.classList.toggle('ok', !!ok);
  }

  // ---- settings --------------------------------------------------------------------------

  function setValue(id, v) { var el = $id(id); if (el) el.value = v; }
  function setChecked(id, v) { var el = $id(id); if (el) el.checked = v; }
  function getValue(id) { var el = $id(id); return el ? el.value : ''; }

  function fillSettingsForm(record) {
    if (!record) {
      var u = loginUser();
      setValue('mail-email', str(u.email || u.user_email));
      setValue('mail-display-name', str(u.user_nm));
      setValue('mail-username', str(u.email || u.user_email || u.user_id));
      setValue('mail-imap-port', 993);
      setValue('mail-smtp-port', 587);
      setChecked('mail-imap-tls', true);
      setChecked('mail-smtp-tls', true);
      return;
    }
    setValue('mail-email', str(record.email));
    setValue('mail-display-name', str(record.displayName));
    setValue('mail-username', str(record.username));
    setValue('mail-password', str(record.password));
    setValue('mail-imap-host', str(record.imapHost));
    setValue('mail-smtp-host', str(record.smtpHost));
    setValue('mail-imap-port', Number(record.imapPort) || 993);
    setValue('mail-smtp-port', Number(record.smtpPort) || 587);
    setChecked('mail-imap-tls', record.imapTls !== false);
    setChecked('mail-smtp-tls', record.smtpTls !== false);
    var foot = $id('mw-foot-email');
    if (foot) foot.textContent = str(record.email) || '(메일 주소 미설정)';
    var host = $id('mw-foot-host');
    if (host) host.textContent = record.imapHost ? 'IMAP ' + record.imapHost : '';
  }

  function readSettingsForm() {
    if (!owner) owner = P.recordMailOwner();
    var imapPort = getValue('mail-imap-port');
    var smtpPort = getValue('mail-smtp-port');
    return {
      ownerUserId: owner,
      email: getValue('mail-email').trim(),
      displayName: getValue('mail-display-name').trim(),
      imapHost: getValue('mail-imap-host').trim(),
      imapPort: imapPort === '' ? 993 : Number(imapPort),
      imapTls: !!($id('mail-imap-tls') && $id('mail-imap-tls').checked),
      smtpHost: getValue('mail-smtp-host').trim(),
      smtpPort: smtpPort === '' ? 587 : Number(smtpPort),
      smtpTls: !!($id('mail-smtp-tls') && $id('mail-smtp-tls').checked),
      username: getValue('mail-username').trim(),
      password: getValue('mail-password')
    };
  }

  // The owner's account from the host, else the display copy, into the form; answers whether
  // an account is configured (the status line says when not).
  function fetchMailSettings() {
    return invoke('mail_settings_get', { ownerUserId: owner }).then(null, function () { return null; }).then(function (answer) {
      configured = !!(answer && answer.configured === true);
      var record = answer && answer.settings && typeof answer.settings === 'object' ? answer.settings : null;
      if (record && str(record.ownerUserId)) {
        owner = str(record.ownerUserId);
        lsSet('mail_owner_user_id', owner);
      }
      if (!record) {
        record = P.mailSettingsCopy(owner);  // never another owner's, never adopted
        if (record) configured = true;
      }
      if (record) {
        P.keepMailSettingsCopy(record, owner);
        fillSettingsForm(record);
      } else {
        fillSettingsForm(null);
      }
      if (configured) return true;
      setStatus(NOT_CONFIGURED_TEXT, false);
      return false;
    });
  }

  function startMailWatcher() {
    if (!configured || !owner) return Promise.resolve();
    return invoke('mail_start_watcher', { ownerUserId: owner }).then(function () {}, function () {});
  }

  // Saves the form as the owner's account; answers whether it was saved (the status line says).
  function saveMailSettings(event) {
    if (event && typeof event.preventDefault === 'function') event.preventDefault();
    setStatus('저장 중입니다.', true);
    var record = readSettingsForm();
    return invoke('mail_settings_set', { settings: record }).then(function () {
      P.keepMailSettingsCopy(record, owner);
      configured = true;
      fillSettingsForm(record);
      // What was typed is saved: closing the window loses nothing of it.
      P.forgetTyped(document.getElementById('mw-view-settings') || document.body);
      startMailWatcher();
      setStatus('저장되었습니다.', true);
      return true;
    }, function (e) {
      setStatus(errText(e), false);
      return false;
    });
  }

  function testMailConnection() {
    setStatus('연결 테스트 중입니다.', true);
    var record = readSettingsForm();
    return invoke('mail_settings_set', { settings: record }).then(function () {
      P.keepMailSettingsCopy(record, owner);
      return invoke('mail_test_connection', { ownerUserId: owner });
    }).then(function (answer) {
      configured = true;
      startMailWatcher();
      setStatus('IMAP/SMTP 연결에 성공했습니다. ' +
        (answer && answer.idleSupported === true ? '실시간 알림 지원(IMAP IDLE)' : '실시간 알림 미지원, 주기 확인 필요'), true);
    }, function (e) {
      setStatus(errText(e), false);
    });
  }

  // The owner is resolved, and the account field follows the e-mail field while it holds
  // nothing or just what was copied from it, so an address typed key by key arrives whole;
  // once the user types their own account name, it stays.
  function init() {
    owner = P.recordMailOwner();
    var email = $id('mail-email');
    if (!email) return;
    var copied = null;
    email.addEventListener('input', function () {
      var user = $id('mail-username');
      if (!user || (user.value.trim() && user.value !== copied)) return;
      user.value = email.value.trim();
      copied = user.value;
    });
  }

  window.BtMailSettings = {
    invoke: invoke, setStatus: setStatus, init: init,
    owner: function () { return owner; }, configured: function () { return configured; },
    load: fetchMailSettings, save: saveMailSettings, test: testMailConnection, startWatcher: startMailWatcher
  };
})();
