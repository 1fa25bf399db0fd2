// The quick bar of the main window's pages: a bottom bar with four slots (chat, people,
// search, settings) and a floating button that opens the launcher of the tenant's services.
// Publishes BtQuickbar {setBadge, close}.
(function () {
  'use strict';

  var el = window.BtPage.el;

  // Deployment settings: the service domain and the default origins of its Git and forms
  // services, and the host label of Git addresses that only work inside the service.
  var SERVICE_DOMAIN = 'keelstone.com';
  var GIT_DEFAULT_ORIGIN = 'https://git.' + SERVICE_DOMAIN;
  var GIT_INTERNAL_HOST_LABEL = 'internal';
  var FORMS_DEFAULT_ORIGIN = 'https://forms.' + SERVICE_DOMAIN;

  // Icons: Font Awesome 6 Free, the one icon set of the pages (vendor/font-awesome@6.4.0).
  var ICONS = {
    chat: 'fa-regular fa-comment', org: 'fa-solid fa-sitemap', mail: 'fa-regular fa-envelope',
    search: 'fa-solid fa-magnifying-glass', set: 'fa-solid fa-gear', kanban: 'fa-solid fa-table-columns',
    pr: 'fa-solid fa-code-pull-request', chart: 'fa-solid fa-chart-column', bot: 'fa-solid fa-robot',
    micro: 'fa-solid fa-microphone', card: 'fa-regular fa-address-card', grid: 'fa-solid fa-table-cells',
    close: 'fa-solid fa-xmark'
  };
  var ICON_SHEET = '../vendor/font-awesome@6.4.0/css/all.min.css';
  function svg(name) { return '<i class="bt-ico ' + ICONS[name] + '" aria-hidden="true"></i>'; }
  // A page that does not link the icon set gets it here.
  function ensureIconSheet() {
    var links = document.querySelectorAll('link[rel="stylesheet"]');
    for (var i = 0; i < links.length; i++) if ((links[i].getAttribute('href') || '').indexOf('font-awesome@6') >= 0) return;
    var l = document.createElement('link');
    l.rel = 'stylesheet';
    l.href = ICON_SHEET;
    document.head.appendChild(l);
  }

  // Application commands through HostAPI.
  var invoke = window.BtPage.invoke, lsGet = window.BtPage.lsGet, str = window.BtPage.str;

  function hostOf(url) {
    try { return new URL(url).hostname.toLowerCase(); } catch (e) { return ''; }
  }
  function onServiceDomain(url) {
    var h = hostOf(url);
    return h === SERVICE_DOMAIN || h.slice(-(SERVICE_DOMAIN.length + 1)) === '.' + SERVICE_DOMAIN;
  }
  function currentServer() { return typeof window.webServerURL === 'string' ? window.webServerURL : ''; }

  // The quick bar's own rule for the Git address: the stored tenant code or company id only.
  function gitTenantCode() { return lsGet('tenant_code') || lsGet('company_id') || ''; }

  // The Git service's address for this tenant, or the empty text when none is known.
  function gitAddress() {
    var u = str(lsGet('gitea_server_url')).trim();
    var internal = new RegExp('\\b' + GIT_INTERNAL_HOST_LABEL + '\\b', 'i');
    if (!/^https?:\/\//i.test(u) || internal.test(u)) u = '';
    if (!u && onServiceDomain(currentServer())) u = GIT_DEFAULT_ORIGIN;
    u = u.replace(/\/+$/, '');
    if (u && u.toLowerCase() === GIT_DEFAULT_ORIGIN.toLowerCase()) {
      var code = gitTenantCode();
      if (code) u += '/' + encodeURIComponent(code);
    }
    return u;
  }

  function formsOrigin() { return str(lsGet('survey_server_url')).replace(/\/+$/, '') || FORMS_DEFAULT_ORIGIN; }

  // Sets the Git session cookie in the Git window when it has none yet, then reloads it there.
  // Nothing happens unless the window shows the Git origin: the token is for that origin only.
  function gitCookieScript(token, address) {
    return '(function(){' +
      'if(location.origin!==' + JSON.stringify(GIT_DEFAULT_ORIGIN) + ')return;' +
      'if(document.cookie.split(";").some(function(c){return c.trim().indexOf("gitea_token=")===0;}))return;' +
      'document.cookie="gitea_token="+encodeURIComponent(' + JSON.stringify(token) + ')+' +
      JSON.stringify('; domain=.' + SERVICE_DOMAIN + '; path=/; Secure; SameSite=Lax') + ';' +
      'location.href=' + JSON.stringify(address) + ';})();';
  }

  function openGit() {
    var token = lsGet('gitea_token');
    if (!token) {
      window.BtPage.inform('', 'Git 계정이 연결되어 있지 않습니다.\n관리자에게 Git 계정 등록을 요청해주세요.', 'warning');
      return;
    }
    var address = gitAddress();
    if (!address) {
      console.warn('[quickbar] Git 주소가 없습니다.');
      return;
    }
    invoke('open_external_window', { label: 'gitea_window', url: address, title: 'Git' }).then(function () {
      if (address.indexOf(GIT_DEFAULT_ORIGIN + '/') !== 0) return;
      setTimeout(function () {
        invoke('eval_js_in_window', { label: 'gitea_window', script: gitCookieScript(token, address) })
          .catch(function (e) { console.error('[quickbar] gitea 쿠키 주입 실패:', e); });
      }, 1200);
    }, function (e) { console.error('[quickbar] Git 창 열기 실패:', e); });
  }

  function openPage(label, page, title, width, height) {
    var api = window.HostAPI;
    if (api && typeof api.openPageWindow === 'function') api.openPageWindow(label, page, title, width, height);
    else window.location.href = './' + page;
  }

  function callHostApi(member) {
    var api = window.HostAPI;
    if (api && typeof api[member] === 'function') api[member]();
  }

  function openSearch() {
    if (window.BtSearch && typeof window.BtSearch.open === 'function') {
      window.BtSearch.open();
      return;
    }
    try { window.sessionStorage.setItem('bt_open_search', '1'); } catch (e) { /* storage unavailable */ }
    window.location.href = './i_channel.html';
  }

  var SLOTS = [
    { label: '채팅', icon: 'chat', link: './i_channel.html', badge: 'chat' },
    { label: '조직도', icon: 'org', link: './i_users.html' },
    { label: '검색', icon: 'search', action: openSearch },
    { label: '설정', icon: 'set', link: './i_setting.html' }
  ];

  function tiles(page) {
    var git = gitAddress();
    return [
      { key: 'chat', name: '채팅', color: '#1c9dea', icon: 'chat', link: './i_channel.html', current: page === 'i_channel.html' },
      { key: 'mail', name: '메일', color: '#e8833a', icon: 'mail', action: function () { callHostApi('openMailWindow'); } },
      { key: 'pm', name: '프로젝트', color: '#7b61c9', icon: 'kanban', action: function () { callHostApi('openPM'); } },
      { key: 'git', name: 'Git', color: '#f05133', icon: 'pr', action: openGit, disabled: !git },
      { key: 'survey', name: 'FORM', color: '#2fa36b', icon: 'chart', action: function () {
        var api = window.HostAPI;
        if (api && typeof api.openPageWindow === 'function') api.openPageWindow('form_window', 'form.html', 'FORM', 1000, 780);
        else invoke('open_external_window', { label: 'survey_window', url: formsOrigin() + '/surveys.html', title: 'FORM' })
          .catch(function (e) { console.error('[quickbar] FORM 창 열기 실패:', e); });
      } },
      { key: 'ai', name: 'AI챗봇', color: '#6366f1', icon: 'bot', action: function () { openPage('ai_chat_window', 'ai-chat.html', 'AI챗봇', 900, 760); } },
      { key: 'voice', name: '회의녹음', color: '#d97706', icon: 'micro', action: function () { openPage('voice_window', 'voice-view.html', '회의녹음', 900, 760); } },
      { key: 'card', name: '명함첩', color: '#0ea5e9', icon: 'card', action: function () { openPage('cards_window', 'cards-view.html', '명함첩', 900, 760); } }
    ];
  }

  var badges = {};

  function showBadge(el, count) {
    var n = Number(count) || 0;
    if (n > 0) {
      el.textContent = n > 99 ? '99+' : String(n);
      el.style.display = '';
    } else {
      el.textContent = '';
      el.style.display = 'none';
    }
  }

  function setBadge(key, count) {
    badges[key] = count;
    var els = document.querySelectorAll('[data-bt-badge]');
    for (var i = 0; i < els.length; i++) if (els[i].getAttribute('data-bt-badge') === key) showBadge(els[i], count);
  }


  function badge(cls, key) {
    var b = el('span', cls);
    b.setAttribute('data-bt-badge', key);
    showBadge(b, badges[key]);
    return b;
  }

  // The launcher and the button's two icons follow the body class even without the style sheet.
  function syncLauncher() {
    var open = document.body.classList.contains('bt-launcher-open');
    var launcher = document.querySelector('.bt-launcher');
    if (launcher) launcher.hidden = !open;
    var openIcon = document.querySelector('.bt-fab-open');
    var closeIcon = document.querySelector('.bt-fab-close');
    if (openIcon) openIcon.hidden = open;
    if (closeIcon) closeIcon.hidden = !open;
    var fab = document.querySelector('.bt-fab');
    if (fab) fab.setAttribute('aria-expanded', open ? 'true' : 'false');
  }

  function closeLauncher() {
    document.body.classList.remove('bt-launcher-open');
    syncLauncher();
  }

  // The launcher stands before its button in the page: opened, it takes the focus on its first
  // tile; Escape closes it and gives the focus back to the button.
  function openLauncher() {
    document.body.classList.add('bt-launcher-open');
    syncLauncher();
    var first = document.querySelector('.bt-launcher [data-bt-tile]');
    if (first) first.focus();
  }
  function onLauncherKey(e) {
    if (e.key !== 'Escape' || !document.body.classList.contains('bt-launcher-open')) return;
    e.preventDefault();
    e.stopPropagation();
    closeLauncher();
    var fab = document.querySelector('.bt-fab');
    if (fab) fab.focus();
  }

  function currentPage() {
    var parts = window.location.pathname.split('/');
    return (parts[parts.length - 1] || '').toLowerCase();
  }

  function buildBar(page) {
    var bar = el('nav', 'bt-quickbar');
    SLOTS.forEach(function (slot, i) {
      if (i === 2) bar.appendChild(el('span', 'bt-qmid'));
      var a = el('a', 'bt-qslot');
      a.setAttribute('data-bt-slot', String(i));
      a.setAttribute('href', slot.link || 'javascript:void(0)');
      if (slot.link && slot.link === './' + page) a.classList.add('active');
      a.insertAdjacentHTML('beforeend', svg(slot.icon));
      a.appendChild(el('span', 'bt-qlbl', slot.label));
      if (slot.badge) a.appendChild(badge('bt-qdot', slot.badge));
      if (slot.action) a.addEventListener('click', function (e) { e.preventDefault(); slot.action(); });
      bar.appendChild(a);
    });
    return bar;
  }

  function tileElement(t, index) {
    var a = el('a', 'bt-svc-tile');
    if (index !== null) a.setAttribute('data-bt-tile', String(index));
    if (t.current) a.classList.add('current');
    if (t.disabled) a.classList.add('bt-soon');
    if (t.link && !t.disabled) a.setAttribute('href', t.link);
    else if (index !== null) {
      // A tile that runs an action is a button of the keyboard too: it takes the focus and
      // opens on Enter and Space as on a click. The tiles of what is still to come do nothing.
      a.setAttribute('role', 'button');
      a.tabIndex = 0;
      a.addEventListener('keydown', function (e) {
        if (e.key !== 'Enter' && e.key !== ' ') return;
        e.preventDefault();
        a.click();
      });
    }
    var ico = el('span', 'bt-svc-ico');
    ico.style.color = t.color;
    ico.style.background = t.color + '26';
    ico.insertAdjacentHTML('beforeend', svg(t.icon));
    a.appendChild(ico);
    a.appendChild(el('span', 'bt-svc-name', t.name));
    if (t.disabled) a.appendChild(el('span', 'bt-soon-tag', '예정'));
    else if (t.key) a.appendChild(badge('bt-badge', t.key));
    return a;
  }

  function buildLauncher(page) {
    var box = el('div', 'bt-launcher');
    var head = el('div', 'bt-launcher-head');
    head.appendChild(el('div', 'bt-launcher-title', '모든 서비스'));
    head.appendChild(el('div', 'bt-launcher-sub', 'BRIMTALK'));
    box.appendChild(head);
    var grid = el('div', 'bt-svc-grid');
    tiles(page).forEach(function (t, i) {
      var a = tileElement(t, i);
      a.addEventListener('click', function (e) {
        if (t.current) {
          e.preventDefault();
          closeLauncher();
        } else if (t.action) {
          e.preventDefault();
          closeLauncher();
          t.action();
        }
      });
      grid.appendChild(a);
    });
    box.appendChild(grid);
    box.appendChild(el('div', 'bt-launcher-section', '준비 중'));
    var soon = el('div', 'bt-svc-grid');
    [{ name: '화상회의', icon: 'micro' }, { name: '전자결재', icon: 'card' }].forEach(function (t) {
      var a = tileElement({ name: t.name, icon: t.icon, color: '#a8b0b7', disabled: true }, null);
      a.addEventListener('click', function (e) { e.preventDefault(); });
      soon.appendChild(a);
    });
    box.appendChild(soon);
    return box;
  }

  function buildFab() {
    var b = el('button', 'bt-fab');
    b.setAttribute('type', 'button');
    b.setAttribute('aria-label', '서비스 런처');
    b.setAttribute('title', '서비스 런처');
    b.insertAdjacentHTML('beforeend', '<span class="bt-fab-open">' + svg('grid') + '</span><span class="bt-fab-close">' +
      svg('close') + '</span>');
    b.setAttribute('aria-expanded', 'false');
    b.addEventListener('click', function () {
      if (document.body.classList.contains('bt-launcher-open')) closeLauncher();
      else openLauncher();
    });
    return b;
  }

  var DEFAULT_BAR_HEIGHT = 60;  // before the first layout

  function setMetrics(bar, fab) {
    var root = document.documentElement.style;
    var h = Math.round(bar.getBoundingClientRect().height) || DEFAULT_BAR_HEIGHT;
    root.setProperty('--bt-quickbar-h', h + 'px');
    root.setProperty('--bt-quickbar-clearance', (h + 24 + 8) + 'px');
    var r = fab.getBoundingClientRect();
    root.setProperty('--bt-fab-cy', Math.round(window.innerHeight - (r.top + r.height / 2)) + 'px');
  }

  // Mirrors the page's own new-chat mark onto the chat badge.
  function mirrorUnread() {
    var mark = document.getElementById('brim_footer_newchat');
    if (!mark) return;
    function read() {
      var text = (mark.textContent || '').trim();
      var n = 0;
      if (/^\d+$/.test(text)) n = Number(text);
      else if (text || mark.classList.contains('on')) n = 1;
      setBadge('chat', n);
    }
    read();
    if (typeof MutationObserver === 'function') {
      new MutationObserver(read).observe(mark, { attributes: true, childList: true, characterData: true, subtree: true });
    }
  }

  function build() {
    if (!document.body || document.querySelector('.bt-quickbar')) return;
    document.body.classList.add('bt-app', 'bt-has-quickbar');
    ensureIconSheet();
    var footer = document.querySelector('.footer_wrap');
    if (footer) footer.style.display = 'none';
    var page = currentPage();
    var bar = buildBar(page);
    var launcher = buildLauncher(page);
    var fab = buildFab();
    document.body.appendChild(bar);
    document.body.appendChild(launcher);
    document.body.appendChild(fab);
    syncLauncher();
    document.addEventListener('keydown', onLauncherKey, true);
    setMetrics(bar, fab);
    window.addEventListener('resize', function () { setMetrics(bar, fab); });
    mirrorUnread();
  }

  window.BtQuickbar = { setBadge: setBadge, close: closeLauncher };

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', build);
  else build();
})();
