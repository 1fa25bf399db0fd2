// BtRowWindow: a long list drawn as a window onto it. Only the rows in the scroller's view,
// and a margin of rows above and below it, are elements: a small pool of them is bound to
// the items at those places and bound again when the items or the scroll position change.
// `margin` rows around the view (none unless given) are bound at once, `ahead` rows (10)
// after the frame.
// The spacer around the list holds the height of every row, the list sits at the place of
// its first bound row, and each row tells assistive technology its place in the whole list
// (aria-posinset of aria-setsize). Rows are of one fixed height.
//
//   var w = BtRowWindow.create({ list, spacer, scroller, rowHeight, margin, ahead, key, make, bind });
//   w.show(items, { redraw, top })   the items in their order; redraw binds every row afresh,
//                                    top scrolls back to the first row
//   w.row(k)                          the row bound to the item whose key(item) is k, or null
//   w.redraw(k)                       binds that item's row again, when it has one
//   w.each(fn)                        fn(row, item) for every bound row
//   w.update()                        after the scroller's size or visibility changed
(function () {
  'use strict';

  function create(o) {
    var items = [];
    var rows = [];   // the bound rows, in item order
    var spare = [];  // rows out of the list, ready to be bound
    var height = o.rowHeight > 0 ? o.rowHeight : 68;
    var margin = o.margin >= 0 ? o.margin : 0;
    var ahead = Math.max(margin, o.ahead >= 0 ? o.ahead : 10);
    var place = { first: -1, size: -1 };
    var at = { first: 0, last: 0 };  // the items the rows are bound to
    var later = false;

    // The items that the view and `m` rows above and below it reach, [first, last). Without
    // a laid-out scroller (hidden, or not laid out at all) the view counts as the window's
    // height from the top.
    function view() {
      var s = o.scroller;
      var h = s.clientHeight || window.innerHeight || 0;
      var y = Math.max(0, s.scrollTop - (o.spacer.offsetTop || 0));
      y = Math.min(y, Math.max(0, items.length * height - h));
      return { top: Math.floor(y / height), bottom: Math.ceil((y + h) / height) };
    }
    function reach(v, m) {
      var first = Math.max(0, v.top - m);
      return { first: first, last: Math.max(first, Math.min(items.length, v.bottom + m)) };
    }

    function bindRow(li, item, at) {
      li._btItem = item;
      o.bind(li, item);
      li._btPos = -1;
      setPlace(li, at);
    }
    function setPlace(li, at) {
      if (li._btPos !== at) { li._btPos = at; li.setAttribute('aria-posinset', String(at + 1)); }
      if (li._btSize !== items.length) { li._btSize = items.length; li.setAttribute('aria-setsize', String(items.length)); }
    }

    // Binds the rows of the items in the view and `margin` rows around it: a row whose item
    // is still among them keeps it (bound again only when `redraw` asks), the others take
    // the items that came in, and the rows stand in the list in item order. After a scroll
    // the rows already bound within `ahead` rows of the view stay; the rest of that reach
    // is bound after the frame has been drawn, so that a keystroke or a scroll step lays out
    // only the rows it shows. Every layout value is read before anything is written.
    function update(redraw, how) {
      var v = view(), near = reach(v, margin), far = reach(v, ahead);
      var r = near;
      if (how === 'ahead') r = far;
      else if (how === 'scroll') {
        var keepFirst = Math.max(at.first, far.first), keepLast = Math.min(at.last, far.last);
        if (keepFirst < keepLast && keepFirst <= near.last && keepLast >= near.first) {
          r = { first: Math.min(near.first, keepFirst), last: Math.max(near.last, keepLast) };
        }
      }
      var wanted = items.slice(r.first, r.last);
      var had = new Map();
      rows.forEach(function (li) { if (!had.has(li._btItem)) had.set(li._btItem, li); });
      var next = wanted.map(function (item) {
        var li = had.get(item);
        if (li) had.delete(item);
        return li || null;
      });
      var kept = new Set(next);
      rows.forEach(function (li) {
        if (kept.has(li)) return;
        if (li.parentNode) li.parentNode.removeChild(li);
        li._btItem = null;
        spare.push(li);
      });
      next.forEach(function (li, i) {
        if (!li) bindRow(next[i] = spare.pop() || o.make(), wanted[i], r.first + i);
        else if (redraw) bindRow(li, wanted[i], r.first + i);
        else setPlace(li, r.first + i);
      });
      rows = next;
      at = r;
      var cursor = o.list.firstChild;
      rows.forEach(function (li) {
        if (li === cursor) cursor = cursor.nextSibling;
        else o.list.insertBefore(li, cursor);
      });
      while (cursor) {
        var after = cursor.nextSibling;
        o.list.removeChild(cursor);
        cursor = after;
      }
      if (place.size !== items.length) { place.size = items.length; o.spacer.style.height = items.length ? (items.length * height) + 'px' : ''; }
      if (place.first !== r.first) { place.first = r.first; o.list.style.transform = r.first ? 'translateY(' + (r.first * height) + 'px)' : ''; }
      if (r.first > far.first || r.last < far.last) bindAhead();
    }
    function bindAhead() {
      if (later) return;
      later = true;
      window.requestAnimationFrame(function () {
        setTimeout(function () { later = false; update(false, 'ahead'); }, 0);
      });
    }

    function show(list, opts) {
      opts = opts || {};
      items = Array.isArray(list) ? list.slice() : [];
      if (opts.top && o.scroller.scrollTop) o.scroller.scrollTop = 0;
      update(!!opts.redraw);
    }
    function row(k) {
      for (var i = 0; i < rows.length; i++) if (o.key(rows[i]._btItem) === k) return rows[i];
      return null;
    }

    o.scroller.addEventListener('scroll', function () { update(false, 'scroll'); }, { passive: true });
    window.addEventListener('resize', function () { update(false, 'scroll'); });

    return {
      show: show,
      update: function () { update(false, 'scroll'); },
      row: row,
      redraw: function (k) {
        var li = row(k);
        if (li) bindRow(li, li._btItem, li._btPos);
        return li;
      },
      each: function (fn) { rows.forEach(function (li) { fn(li, li._btItem); }); },
      items: function () { return items; },
    };
  }

  window.BtRowWindow = { create: create };
})();
