// The AI chat page: models, server-kept sessions, one chat request at a time, image
// attachments and image generation, all through HostAPI's REST calls to the tenant.
(function () {
  'use strict';

  var P = window.BtPage;
  var S = window.BtSvcStates;
  var $id = P.$id, api = P.api, tenantServer = P.tenantServer, get = S.get, post = S.post;
  var state = { models: [], model: null, session: null, busy: false, image: null };
  // The session load the page waits for: a later choice, a send or a new conversation makes
  // an earlier load's answer stale.
  var sessionLoad = 0;
  var answered = S.answered;

  function dataOf(res) { return res && res.data && typeof res.data === 'object' ? res.data : {}; }
  // The list under `key` of a readable answer; throws for a failed or malformed one.
  function listIn(res, key) {
    var d = answered(res);
    if (!d || !Array.isArray(d[key])) throw new Error('unreadable answer' + (res ? ' (' + res.status + ')' : ''));
    return d[key];
  }

  // The reply text of a chat answer: the content deltas of its "data:" lines, in order.
  function extractReply(answer) {
    var text = '';
    String(answer == null ? '' : answer).split('\n').forEach(function (raw) {
      var line = raw.trim();
      if (line.indexOf('data:') !== 0) return;
      var payload = line.slice(5).trim();
      if (!payload || payload === '[DONE]') return;
      var chunk;
      try { chunk = JSON.parse(payload); } catch (e) { return; }
      var choice = chunk && Array.isArray(chunk.choices) ? chunk.choices[0] : null;
      var content = choice && choice.delta ? choice.delta.content : undefined;
      if (content !== undefined && content !== null) text += String(content);
    });
    return text;
  }

  // The answer text of POST /brim/ai/chat: the body when it is not JSON, else its `raw`,
  // else the JSON itself as text.
  function answerText(res) {
    var d = res ? res.data : undefined;
    if (typeof d === 'string') return d;
    if (d && typeof d === 'object' && d.raw !== undefined && d.raw !== null) return String(d.raw);
    if (d === undefined) return '';
    try { return JSON.stringify(d); } catch (e) { return String(d); }
  }

  // The reply of a chat answer. Throws for a failed answer (a status outside 2xx, `result`
  // "fail") and for a malformed one: a text that holds something but no "data:" line.
  function chatReply(res) {
    var d = res ? res.data : undefined;
    if (!P.ok(res) || (d && typeof d === 'object' && d.result === 'fail')) {
      throw new Error('chat answer ' + (res && res.status));
    }
    var text = answerText(res);
    var streamed = typeof d === 'string' || (d && typeof d === 'object' && d.raw !== undefined && d.raw !== null);
    if (streamed && text.trim() && !/^\s*data:/m.test(text)) throw new Error('chat answer without data lines');
    return extractReply(text);
  }

  function notice(text) { S.notice($id('aToast'), text); }

  function scrollEnd() { var b = $id('aBody'); b.scrollTop = b.scrollHeight; }

  function setAssistant(bubble, text) {
    if (window.BrimMD && typeof window.BrimMD.render === 'function') bubble.innerHTML = window.BrimMD.render(text);
    else bubble.textContent = text;
  }

  function addBubble(role, text) {
    var hint = $id('aBody').querySelector('.a-empty');
    if (hint) hint.remove();
    var row = document.createElement('div');
    row.className = 'a-msg ' + (role === 'user' ? 'user' : 'assistant');
    var bubble = document.createElement('div');
    bubble.className = 'a-bubble';
    if (role === 'user') bubble.textContent = text;
    else setAssistant(bubble, text);
    row.appendChild(bubble);
    $id('aBody').appendChild(row);
    scrollEnd();
    return bubble;
  }

  // A bubble that says what failed, with "다시 시도" running `retry`.
  function failBubble(bubble, text, retry) {
    bubble.classList.remove('streaming');
    bubble.classList.add('is-error');
    bubble.textContent = '';
    var label = document.createElement('span');
    label.textContent = text;
    bubble.appendChild(label);
    bubble.appendChild(S.retryButton(retry, 'a-retry'));
  }

  function showEmpty() {
    var body = $id('aBody');
    body.textContent = '';
    state.session = null;
    sessionLoad += 1;
    var box = document.createElement('div');
    box.className = 'a-empty';
    var title = document.createElement('div');
    title.className = 'a-empty-title';
    title.textContent = '새 대화를 시작하세요.';
    var hint = document.createElement('div');
    hint.className = 'a-empty-hint';
    hint.textContent = '문서 첨부(RAG)·이미지 분석·이미지 생성 지원.';
    box.appendChild(title);
    box.appendChild(hint);
    body.appendChild(box);
  }

  function selectedModel() {
    for (var i = 0; i < state.models.length; i++) if (String(state.models[i].id) === String(state.model)) return state.models[i];
    return null;
  }

  function syncThink() {
    var m = selectedModel();
    $id('aThinkWrap').classList.toggle('is-shown', !!(m && m.thinking));
  }

  function loadModels() {
    $id('aModelErr').classList.remove('is-shown');
    return get('/brim/ai/models').then(function (res) {
      state.models = listIn(res, 'models').filter(function (m) { return m && typeof m === 'object'; });
      var sel = $id('aModel');
      sel.textContent = '';
      state.models.forEach(function (m) {
        var o = document.createElement('option');
        o.value = String(m.id);
        o.textContent = m.display_name == null ? String(m.id) : String(m.display_name);
        sel.appendChild(o);
      });
      state.model = state.models.length ? state.models[0].id : null;
      if (state.models.length) sel.selectedIndex = 0;
      syncThink();
    }).catch(function () {
      notice('모델 목록을 불러오지 못했습니다');
      $id('aModelErr').classList.add('is-shown');
    });
  }

  function loadSessions() {
    return get('/brim/ai/sessions').then(function (res) { return listIn(res, 'sessions'); });
  }

  function drawSessions(list) {
    var box = $id('aSlist');
    box.textContent = '';
    if (!list.length) {
      var none = document.createElement('div');
      none.className = 'a-sempty';
      none.textContent = '대화가 없습니다.';
      box.appendChild(none);
    }
    list.forEach(function (s) {
      if (!s || typeof s !== 'object') return;
      var b = document.createElement('button');
      b.type = 'button';
      b.className = 'a-sitem' + (state.session !== null && String(s.id) === String(state.session) ? ' active' : '');
      b.textContent = s.title ? String(s.title) : '새 대화';
      b.addEventListener('click', function () { openSession(s.id); });
      box.appendChild(b);
    });
  }

  function fillDrawer() {
    return loadSessions().then(drawSessions, function () {
      S.errorState($id('aSlist'), '대화 목록을 불러오지 못했습니다', fillDrawer);
    });
  }
  function openDrawer() {
    $id('aDrawer').classList.add('is-open');
    return fillDrawer();
  }
  function closeDrawer() { $id('aDrawer').classList.remove('is-open'); }

  // The chosen session becomes current only once its messages are on screen; until then, and
  // when they cannot be loaded, the conversation shown stays the current one.
  function openSession(id) {
    closeDrawer();
    var load = ++sessionLoad;
    return get('/brim/ai/sessions/' + encodeURIComponent(id) + '/messages').then(function (res) {
      var messages = listIn(res, 'messages');
      if (load !== sessionLoad) return;
      state.session = id;
      var body = $id('aBody');
      body.textContent = '';
      messages.forEach(function (m) {
        if (!m || typeof m !== 'object') return;
        addBubble(m.role === 'user' ? 'user' : 'assistant', m.content == null ? '' : String(m.content));
      });
      scrollEnd();
    }).catch(function () { if (load === sessionLoad) notice('대화를 불러오지 못했습니다'); });
  }

  function resetInputHeight() { $id('aInput').style.height = ''; }
  function growInput() {
    var t = $id('aInput');
    t.style.height = 'auto';
    t.style.height = Math.min(t.scrollHeight + 2, 100) + 'px';
  }

  function clearImage() {
    state.image = null;
    $id('aAttachPrev').classList.remove('is-shown');
    $id('aAttachName').textContent = '';
  }

  function send() {
    if (state.busy) return null;
    var text = $id('aInput').value.trim();
    if (!text && !state.image) return null;
    sessionLoad += 1;
    addBubble('user', text + (state.image ? ' 🖼' : ''));
    $id('aInput').value = '';
    resetInputHeight();

    var req = { model: state.model === undefined ? null : state.model, message: text, thinking: !!$id('aThink').checked };
    if (state.session !== null) req.session_id = state.session;
    if (state.image) req.attachments = [{ type: 'image', data: state.image.data, mime: state.image.mime, name: state.image.name }];
    clearImage();

    return ask(req, addBubble('assistant', ''), state.session === null);
  }

  // Posts one chat request into `bubble`; a failed or malformed answer leaves "응답 실패" with
  // "다시 시도", which posts the same request again into the same bubble.
  function ask(req, bubble, fresh) {
    if (state.busy) return null;
    state.busy = true;
    bubble.classList.remove('is-error');
    bubble.textContent = '';
    bubble.classList.add('streaming');
    return post('/brim/ai/chat', req).then(function (res) {
      var reply = chatReply(res);
      bubble.classList.remove('streaming');
      setAssistant(bubble, reply || '(빈 응답)');
      scrollEnd();
      return loadSessions().then(function (list) {
        if (fresh && list.length && list[0] && state.session === null) state.session = list[0].id;
        if ($id('aDrawer').classList.contains('is-open')) drawSessions(list);
      }, function () {});
    }).catch(function () {
      failBubble(bubble, '응답 실패', function () { ask(req, bubble, fresh); });
    }).then(function () { state.busy = false; });
  }

  function readDataUrl(file) {
    return new Promise(function (resolve, reject) {
      var r = new FileReader();
      r.onload = function () { resolve(String(r.result || '')); };
      r.onerror = function () { reject(r.error); };
      r.readAsDataURL(file);
    });
  }

  function pickImage(file) {
    return readDataUrl(file).then(function (url) {
      var comma = url.indexOf(',');
      state.image = { data: comma >= 0 ? url.slice(comma + 1) : url, mime: file.type || 'image/jpeg', name: file.name };
      $id('aAttachName').textContent = '🖼 ' + file.name;
      $id('aAttachPrev').classList.add('is-shown');
    }, function () { notice('파일을 읽지 못했습니다'); });
  }

  function pickDocument(file) {
    if (state.session === null) {
      notice('먼저 대화를 시작한 뒤 문서를 올려주세요');
      return Promise.resolve();
    }
    notice('문서 색인 중…');
    return readDataUrl(file).then(function () {}, function () {}).then(function () {
      notice('문서 첨부는 모바일 앱에서 지원됩니다');
    });
  }

  function generate(description) {
    if (description === null || description === undefined || !String(description).trim()) return null;
    addBubble('user', '🎨 이미지 생성: ' + description);
    return draw(String(description), addBubble('assistant', ''));
  }
  function draw(description, bubble) {
    bubble.classList.remove('is-error');
    bubble.textContent = '이미지 생성 중…';
    bubble.classList.add('streaming');
    var failed = function () { failBubble(bubble, '이미지 생성 실패', function () { draw(description, bubble); }); };
    return post('/brim/ai/image/generate', { prompt: description, size: '1024x1024' }).then(function (res) {
      bubble.classList.remove('streaming');
      var url = dataOf(res).url;
      if (typeof url !== 'string' || !url) {
        failed();
        return;
      }
      var img = document.createElement('img');
      img.alt = description;
      img.src = tenantServer() + url;
      bubble.textContent = '';
      bubble.appendChild(img);
      scrollEnd();
    }, failed);
  }

  function openSheet() { $id('aSheet').classList.add('is-open'); }
  function closeSheet() { $id('aSheet').classList.remove('is-open'); }

  function bind() {
    $id('aMenu').addEventListener('click', openDrawer);
    $id('aModelRetry').addEventListener('click', loadModels);
    $id('aDrawer').addEventListener('click', function (e) { if (e.target === $id('aDrawer')) closeDrawer(); });
    $id('aDrawerNew').addEventListener('click', function () { showEmpty(); closeDrawer(); });
    $id('aNew').addEventListener('click', showEmpty);
    $id('aModel').addEventListener('change', function () {
      var m = state.models[$id('aModel').selectedIndex];
      state.model = m ? m.id : null;
      syncThink();
    });
    $id('aSend').addEventListener('click', send);
    $id('aInput').addEventListener('keydown', function (e) {
      if (e.key !== 'Enter' || e.shiftKey || e.isComposing || e.keyCode === 229) return;
      e.preventDefault();
      send();
    });
    $id('aInput').addEventListener('input', growInput);
    $id('aAttachClear').addEventListener('click', clearImage);
    $id('aPlus').addEventListener('click', openSheet);
    $id('aSheet').addEventListener('click', function (e) {
      if (e.target === $id('aSheet')) { closeSheet(); return; }
      var item = e.target.closest ? e.target.closest('[data-pick]') : null;
      if (!item) return;
      closeSheet();
      var pick = item.getAttribute('data-pick');
      if (pick === 'image') $id('aImgFile').click();
      else if (pick === 'doc') $id('aDocFile').click();
      else generate(window.prompt('생성할 이미지를 설명하세요'));
    });
    $id('aImgFile').addEventListener('change', function () {
      var f = this.files && this.files[0];
      this.value = '';
      if (f) pickImage(f);
    });
    $id('aDocFile').addEventListener('change', function () {
      var f = this.files && this.files[0];
      this.value = '';
      if (f) pickDocument(f);
    });
    // Links in replies open in the user's browser, never in place of this page.
    $id('aBody').addEventListener('click', function (e) {
      var a = e.target.closest ? e.target.closest('a[href]') : null;
      if (!a) return;
      e.preventDefault();
      var href = a.getAttribute('href');
      if (/^https?:\/\//i.test(href) && api() && typeof api().openExternal === 'function') api().openExternal(href);
    });
  }

  bind();
  showEmpty();
  var ready = loadModels();

  window.BtAiChat = {
    extractReply: extractReply, answerText: answerText, send: send, generate: generate,
    pickImage: pickImage, pickDocument: pickDocument, openSession: openSession, openDrawer: openDrawer,
    loadModels: loadModels, state: state, ready: ready
  };
})();
