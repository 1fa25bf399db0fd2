// BtOrgChart: the organisation charts of the people page: the list of charts (drawn as tabs by
// user.js), one chart's tree as a jsTree of checkboxes (units, then their members; every name
// set as text), and the people ticked in it, the signed-in user always first.
(function () {
  'use strict';

  var P = window.BtPeople.page;
  var TAG = P.TAG, myIdx = window.BtPage.myIdx, tenantServer = window.BtPage.tenantServer;
  var str = window.BtPage.str, errText = window.BtPage.errText, $id = window.BtPage.$id, el = window.BtPage.el;
  var api = window.BtPage.api;
  var st = { orgChartList: [], currentOrgChartId: null, currentOrgChartData: null, selectedUsers: [] };

  function loadOrgChartList() {
    return Promise.resolve().then(function () {
      return api().httpGet(tenantServer() + '/api/org-charts');
    }).then(function (res) {
      var body = res && res.data;
      st.orgChartList = body && body.result === 'success' && Array.isArray(body.data) ? body.data : [];
      P.renderOrgChartTabsToMain(st.orgChartList);
    }, function (e) {
      console.warn(TAG, '조직도 목록 요청 실패:', errText(e));
    });
  }

  function treeMessage(text, cls) {
    var box = $id('org_tree_box');
    if (!box) return;
    destroyTree();
    var m = $id('org_tree_state');
    m.className = 'org-state' + (cls ? ' ' + cls : '');
    m.innerHTML = '';
    if (cls === 'loading') m.appendChild(el('div', 'org-spin'));
    if (text) m.appendChild(el('div', 'org-state-text', text));
    m.style.display = '';
  }

  function loadOrgChartTree(chartId) {
    treeMessage('', 'loading');
    return Promise.resolve().then(function () {
      return api().httpGet(tenantServer() + '/api/org-charts/' + encodeURIComponent(str(chartId)) + '/tree');
    }).then(function (res) {
      if (str(st.currentOrgChartId) !== str(chartId)) return;
      var body = res && res.data;
      if (body && body.result === 'success' && body.data && typeof body.data === 'object') {
        st.currentOrgChartData = body.data;
        renderOrgTree(body.data);
      } else {
        treeMessage('조직도 데이터를 불러올 수 없습니다', 'error');
      }
    }, function (e) {
      console.warn(TAG, '조직도 요청 실패:', errText(e));
      treeMessage('조직도 로드 중 오류가 발생했습니다', 'error');
    });
  }

  // The chart answer as tree nodes: one node per unit (by unit id, the first one wins), its
  // members (once per membership) and then its sub-units; a unit whose parent is missing, or
  // whose parent chain comes back to it, is a top node; members of unknown units are left out.
  function buildJsTreeData(units, members) {
    var byId = {};
    var order = [];
    (Array.isArray(units) ? units : []).forEach(function (u) {
      if (!u || typeof u !== 'object' || u.id === undefined || u.id === null) return;
      var key = str(u.id);
      if (byId[key]) return;
      byId[key] = { unit: u, node: { id: 'unit_' + key, text: str(u.name), type: 'unit', state: { opened: true }, children: [] }, units: [], parent: null };
      order.push(key);
    });
    var seen = {};
    (Array.isArray(members) ? members : []).forEach(function (m) {
      if (!m || typeof m !== 'object') return;
      var unit = byId[str(m.unitId)];
      if (!unit) return;
      var key = m.id !== undefined && m.id !== null ? str(m.id) : 'u' + str(m.unitId) + '_' + str(m.userId);
      if (seen[key]) return;
      seen[key] = true;
      unit.node.children.push({
        id: 'member_' + key, text: str(m.userName) || str(m.userLogin) || 'Unknown', type: 'member',
        data: { userId: m.userId, userName: m.userName, userRank: m.userRank, userPosition: m.userPosition }
      });
    });
    var isAncestor = function (candidate, of) {
      for (var p = byId[of], hops = 0; p && hops <= order.length; p = byId[p.parent], hops++) {
        if (p.parent === candidate) return true;
      }
      return false;
    };
    order.forEach(function (key) {
      var parent = str(byId[key].unit.parentId);
      var pid = byId[key].unit.parentId;
      if (pid === undefined || pid === null || !byId[parent] || parent === key || isAncestor(key, parent)) return;
      byId[key].parent = parent;
      byId[parent].units.push(key);
    });
    order.forEach(function (key) {
      var b = byId[key];
      b.units.forEach(function (k) { b.node.children.push(byId[k].node); });
    });
    return order.filter(function (key) { return byId[key].parent === null; }).map(function (key) { return byId[key].node; });
  }

  function chartMembers(units) {
    var out = [];
    (Array.isArray(units) ? units : []).forEach(function (u) {
      if (!u || !Array.isArray(u.members)) return;
      u.members.forEach(function (m) {
        if (!m || typeof m !== 'object') return;
        out.push(m.unitId === undefined || m.unitId === null ? Object.assign({}, m, { unitId: u.id }) : m);
      });
    });
    return out;
  }

  function treeEl() { return window.jQuery ? window.jQuery('#org_tree') : null; }
  function destroyTree() {
    var t = treeEl();
    if (t && t.jstree && t.jstree(true)) t.jstree('destroy');
    var node = $id('org_tree');
    if (node) node.innerHTML = '';
  }

  function renderOrgTree(tree) {
    var units = tree && Array.isArray(tree.units) ? tree.units : [];
    st.selectedUsers = [str(myIdx())];
    updateSelectionCount();
    if (!units.length) { treeMessage('조직이 없습니다', 'empty'); return; }
    var data = buildJsTreeData(units, chartMembers(units));
    destroyTree();
    var state = $id('org_tree_state');
    if (state) state.style.display = 'none';
    var $t = treeEl();
    if (!$t || !$t.jstree) { console.warn(TAG, 'jsTree 없음'); return; }
    $t.jstree({
      core: { data: data, force_text: true, multiple: true, themes: { dots: false, icons: true } },
      plugins: ['types', 'checkbox'],
      types: { unit: { icon: './img/team.svg' }, member: { icon: './img/user.svg' } },
      checkbox: { whole_node: true, tie_selection: true, three_state: true, keep_selected_style: false }
    });
    $t.on('ready.jstree', function () { $t.jstree(true).open_all(); });
    $t.on('loaded.jstree', function () {
      setTimeout(function () {
        var inst = $t.jstree(true);
        if (!inst) return;
        inst.deselect_all(true);
        st.selectedUsers = [str(myIdx())];
        updateSelectionCount();
      }, 100);
    });
    $t.on('changed.jstree', function () { updateSelectedUsersFromTree($t.jstree(true)); });
  }

  function updateSelectedUsersFromTree(tree) {
    var out = [str(myIdx())];
    var nodes = tree && typeof tree.get_selected === 'function' ? tree.get_selected(true) : [];
    nodes.forEach(function (n) {
      if (!n || n.type !== 'member' || !n.data) return;
      var id = str(n.data.userId);
      if (id !== '' && out.indexOf(id) < 0) out.push(id);
    });
    st.selectedUsers = out;
    updateSelectionCount();
    return out;
  }

  function updateSelectionCount() {
    var c = $id('org_selected_count');
    if (c) c.textContent = String(Math.max(0, st.selectedUsers.length - 1));
  }

  // A tab of a chart was chosen: its tree is loaded and drawn.
  function open(chartId) {
    st.currentOrgChartId = chartId;
    return loadOrgChartTree(chartId);
  }
  function resetSelection() { st.selectedUsers = [str(myIdx())]; }

  window.BtOrgChart = {
    open: open, resetSelection: resetSelection, loadOrgChartList: loadOrgChartList, loadOrgChartTree: loadOrgChartTree,
    renderOrgTree: renderOrgTree, buildJsTreeData: buildJsTreeData, updateSelectedUsersFromTree: updateSelectedUsersFromTree,
    selected: function () { return st.selectedUsers.slice(); },
    state: function () {
      return { selectedUsers: st.selectedUsers.slice(), orgChartList: st.orgChartList,
        currentOrgChartId: st.currentOrgChartId, currentOrgChartData: st.currentOrgChartData };
    }
  };
  window.loadOrgChartList = loadOrgChartList;
  window.loadOrgChartTree = loadOrgChartTree;
  window.renderOrgTree = renderOrgTree;
  window.buildJsTreeData = buildJsTreeData;
  window.updateSelectedUsersFromTree = updateSelectedUsersFromTree;
})();
