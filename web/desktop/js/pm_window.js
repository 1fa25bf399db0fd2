// The scripts of the project-management window. That window shows the tenant's remote PM
// page, so its scripts run there through `eval_js_in_window`: each is a self-contained
// function, the opener's values reach it only as JSON text, and it does nothing unless the
// window shows the PM origin it was made for. Loaded by the pages whose quick bar opens the
// window; HostAPI.openPM hands over once the window is open.
(function () {
  'use strict';


  // Sets the Git session cookie for `token` (the page's own `App.setGiteaCookie` first).
  function pmSetGitCookie(token, serviceDomain) {
    if (!token) return;
    if (window.App && typeof window.App.setGiteaCookie === 'function') {
      window.App.setGiteaCookie(token);
      return;
    }
    var host = location.hostname;
    var onService = !!serviceDomain && (host === serviceDomain || host.slice(-serviceDomain.length - 1) === '.' + serviceDomain);
    document.cookie = 'gitea_token=' + token +
      (onService ? '; domain=.' + serviceDomain + '; path=/; Secure; SameSite=Lax' : '; path=/gitea/; SameSite=Lax');
  }

  function pmRepositoryBridge(o, setGitCookie) {
    if (location.origin !== o.expectedOrigin) return;
    document.title = '프로젝트 관리 - BRIMTALK';

    function stored(key) { try { return localStorage.getItem(key) || ''; } catch (e) { return ''; } }
    function onServiceDomain() {
      var host = location.hostname;
      var d = o.serviceDomain;
      return !!d && (host === d || host.slice(-d.length - 1) === '.' + d);
    }
    async function readJson(res) {
      var text = await res.text();
      if (!text) return null;
      try { return JSON.parse(text); } catch (e) { return null; }
    }

    async function openGiteaRepo(repoName, repoOwner) {
      var tenant = String(window.tenantCode || stored('tenant_code') || stored('company_id') || o.tenantCode || '').trim();
      if (typeof window.__brimtalkGiteaPassword !== 'string') window.__brimtalkGiteaPassword = '';
      var headers = { 'Content-Type': 'application/json' };
      var atoken = stored('atoken');
      if (atoken) headers.Authorization = 'Bearer ' + atoken;
      var name = String(repoName == null ? '' : repoName).trim();
      if (!name) {
        console.warn('[PM] openGiteaRepo skipped: empty repoName');
        return;
      }
      try {
        if (!onServiceDomain() && !window.__brimtalkGiteaSessionReady) {
          var password = window.__brimtalkGiteaPassword;
          if (!password) {
            password = window.prompt('Gitea 자동 로그인을 위해 BRIMTALK 비밀번호를 입력하세요.') || '';
            window.__brimtalkGiteaPassword = password;
          }
          if (!password) throw new Error('Gitea 자동 로그인을 위한 비밀번호가 없습니다.');
          var session = await fetch('/brim/git/gitea/session', {
            method: 'POST', credentials: 'include', headers: headers, body: JSON.stringify({ password: password })
          });
          var answer = await readJson(session);
          if (!session.ok || (answer && answer.result === 'error')) {
            throw new Error((answer && answer.message) || ('Gitea session HTTP ' + session.status));
          }
          window.__brimtalkGiteaSessionReady = true;
        }
        try {
          var listRes = await fetch('/api/projects', { credentials: 'include', headers: headers });
          var listed = listRes.ok ? await listRes.json() : null;
          var list = (listed && listed.data) || listed;
          if (!Array.isArray(list)) list = (list && (list.items || list.projects)) || [];
          if (!Array.isArray(list)) list = [];
          var project = list.find(function (p) {
            return p && [p.gitRepoName, p.git_repo_name, p.identifier, p.name].indexOf(name) >= 0;
          });
          if (project && project.id !== undefined && project.id !== null) {
            var put = await fetch('/api/projects/' + project.id, {
              method: 'PUT', credentials: 'include', headers: headers, body: JSON.stringify({ createGitRepo: true })
            });
            await put.text();
          }
        } catch (e) {
          console.warn('[PM] ensure git repo skipped (no permission or already exists):', e);
        }
        // The tenant becomes part of the Git URL: one DNS label only.
        if (!/^[a-z0-9-]{1,63}$/i.test(tenant)) throw new Error('invalid tenant code');
        var owner = repoOwner || stored('gitea_repo_owner') || tenant;
        var base;
        if (window.App && typeof window.App.giteaBase === 'function') base = window.App.giteaBase(tenant);
        else if (onServiceDomain()) base = o.giteaOrigin + '/' + tenant;
        else base = '/gitea/' + tenant;
        setGitCookie(stored('gitea_token'), o.serviceDomain);
        var url = base + '/' + owner + '/' + name;
        console.log('[PM] openGiteaRepo:', url);
        window.open(url, '_blank');
      } catch (e) {
        console.warn('[PM] openGiteaRepo failed:', e);
        alert('Git 저장소를 열 수 없습니다. 저장소 생성 또는 권한 설정을 확인하세요.\n' + ((e && e.message) || e));
      }
    }

    window.__brimtalkOpenGiteaRepo = openGiteaRepo;
    window.openGiteaRepo = openGiteaRepo;
    window.electronAPI = window.electronAPI || {};
    window.electronAPI.openGiteaRepo = openGiteaRepo;
    window.api = window.api || {};
    window.api.openGiteaRepo = openGiteaRepo;

    if (!window.__brimtalkGiteaClickBridge) {
      window.__brimtalkGiteaClickBridge = true;
      var dataKeys = ['repoName', 'gitRepoName', 'git_repo_name', 'identifier', 'projectIdentifier'];
      var fromData = function (node) {
        if (!node || !node.dataset) return '';
        for (var i = 0; i < dataKeys.length; i++) if (node.dataset[dataKeys[i]]) return node.dataset[dataKeys[i]];
        return '';
      };
      document.addEventListener('click', function (ev) {
        var el = ev.target && ev.target.closest ? ev.target.closest('a,button,[role=button],[onclick],.git-btn,.gitea-btn') : null;
        if (!el) return;
        var text = [el.textContent, el.className, el.id, el.title, el.getAttribute('aria-label'),
          el.getAttribute('href'), el.getAttribute('onclick')].map(function (v) { return v == null ? '' : String(v); }).join(' ');
        if (!/gitea|git|repo|repository|저장소|깃/i.test(text)) return;
        var name = '';
        var call = /openGiteaRepo\s*\(\s*(['"`])([^'"`]*)\1/.exec(text);
        if (call) name = call[2];
        for (var n = el, up = 0; !name && n && up < 4; n = n.parentElement, up++) name = fromData(n);
        if (!name) name = fromData(el.closest('tr,[data-project-id],[data-id],.project-card,.project-item,.card'));
        if (!name) return;
        ev.preventDefault();
        ev.stopPropagation();
        openGiteaRepo(name);
      }, true);
    }
    console.log('[PM] repository bridge ready');
  }

  function pmGitTokenCopy(o, setGitCookie) {
    try {
      if (location.origin !== o.expectedOrigin) return;
      Object.keys(o.values).forEach(function (k) { localStorage.setItem(k, o.values[k]); });
      setGitCookie(o.values.gitea_token, o.serviceDomain);
      if (document.querySelector('.login-page2')) location.reload();
    } catch (e) { /* the PM page keeps working without the Git session */ }
  }

  function pmScript(fn, options) {
    return '(' + fn.toString() + ')(' + JSON.stringify(options) + ', ' + pmSetGitCookie.toString() + ');';
  }

  // Injects the repository bridge (at 0.5, 1.5, 3 and 8 s, as the PM page may still be
  // loading) and the Git token copy (at 1.5 s) into the window `pm_window`. `ctx` carries what
  // the opener knows: `tenantCode`, `serviceDomain`, `values` (the Git keys of its local
  // storage) and `inject(script)`, which evaluates a script in that window.
  function prepare(pmBase, ctx) {
    var expectedOrigin;
    try { expectedOrigin = new URL(pmBase).origin; } catch (e) { return; }
    var serviceDomain = ctx.serviceDomain || '';
    [500, 1500, 3000, 8000].forEach(function (ms) {
      setTimeout(function () {
        var script = pmScript(pmRepositoryBridge, {
          expectedOrigin: expectedOrigin,
          tenantCode: ctx.tenantCode,
          serviceDomain: serviceDomain,
          giteaOrigin: 'https://git.' + serviceDomain
        });
        Promise.resolve().then(function () { return ctx.inject(script); })
          .catch(function (e) { console.warn('[HostAPI] PM openGiteaRepo bridge inject failed:', e); });
      }, ms);
    });
    setTimeout(function () {
      var script = pmScript(pmGitTokenCopy, { expectedOrigin: expectedOrigin, serviceDomain: serviceDomain, values: ctx.values });
      Promise.resolve().then(function () { return ctx.inject(script); })
        .catch(function (e) { console.warn('[HostAPI] PM Gitea 토큰 주입 실패:', e); });
    }, 1500);
  }

  window.BtPmWindow = { prepare: prepare };
})();
