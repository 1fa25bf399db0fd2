// BrimMD: draws a small Markdown subset as HTML text that is safe to put into a page.
// Every piece of the input's text is escaped exactly once; links may only point to web,
// mail, site-relative or fragment addresses. Class names are fixed for the page's styles.
(function (global) {
  'use strict';

  // Placeholders are built around NUL, which the input cannot carry (it is replaced first).
  var NUL = '\u0000';
  var BLOCK_RE = /\u0000B(\d+)\u0000/g;
  var BLOCK_LINE_RE = /^\u0000B\d+\u0000$/;


  // Keeps web, mail, site-relative and fragment addresses; anything else becomes "#".
  function safeHref(address) {
    var a = String(address).trim();
    return /^(https?:\/\/|mailto:|\/|#)/i.test(a) ? a : '#';
  }

  function isBlank(line) { return /^\s*$/.test(line); }

  function tableCells(row) {
    var s = row.trim();
    if (s.charAt(0) === '|') s = s.slice(1);
    if (s.charAt(s.length - 1) === '|') s = s.slice(0, -1);
    return s.split('|').map(function (c) { return c.trim(); });
  }

  function isTableSeparator(line) {
    if (line === undefined) return false;
    var cells = tableCells(line);
    return cells.length >= 2 && cells.every(function (c) { return /^:?-{2,}:?$/.test(c); });
  }

  function alignmentOf(cell) {
    if (/^:.*:$/.test(cell)) return 'center';
    if (/:$/.test(cell)) return 'right';
    return 'left';
  }

  var QUOTE_RE = /^>\s?/;
  var NUMBERED_RE = /^\d+\.\s/;
  var BULLET_RE = /^[-*+]\s/;

  // Emphasis of a text that is already escaped and whose links and code are placeholders.
  function emphasis(t) {
    t = t.replace(/\*\*([^*\n]+)\*\*/g, '<strong>$1</strong>');
    t = t.replace(/(?<!\*)\*([^*\n]+)\*(?!\*)/g, '<em>$1</em>');
    t = t.replace(/(?<![\p{L}\p{N}_])_([^_\n]+)_(?![\p{L}\p{N}_])/gu, '<em>$1</em>');
    return t;
  }

  function anchor(href, label) {
    return '<a href="' + href + '" target="_blank" rel="noopener">' + label + '</a>';
  }

  function inline(text) {
    var codes = [];
    var links = [];
    var t = window.BtPage.escapeHtml(text);
    t = t.replace(/`([^`\n]+)`/g, function (_, code) {
      codes.push(code);
      return NUL + 'C' + (codes.length - 1) + NUL;
    });
    // A finished link is kept aside, so that later steps never rewrite inside its address.
    function keep(html) {
      links.push(html);
      return NUL + 'A' + (links.length - 1) + NUL;
    }
    t = t.replace(/\[([^\]\n]+)\]\(([^)\s\u0000]+)\)/g, function (_, label, address) {
      return keep(anchor(safeHref(address), emphasis(label)));
    });
    t = t.replace(/(?<![\w"=])https?:\/\/[^\s<\u0000]+/g, function (address) {
      return keep(anchor(safeHref(address), address));
    });
    t = emphasis(t);
    t = t.replace(/\u0000A(\d+)\u0000/g, function (_, i) { return links[Number(i)]; });
    t = t.replace(/\u0000C(\d+)\u0000/g, function (_, i) {
      return '<code class="md-inline-code">' + codes[Number(i)] + '</code>';
    });
    return t;
  }

  function drawTable(lines) {
    var header = tableCells(lines[0]);
    var aligns = tableCells(lines[1]).map(alignmentOf);
    var columns = header.length;
    function alignAt(i) { return aligns[i] || 'left'; }
    function cell(tag, text, i) {
      return '<' + tag + ' style="text-align:' + alignAt(i) + '">' + inline(text) + '</' + tag + '>';
    }
    var html = '<div class="md-table-wrap"><table class="md-table"><thead><tr>';
    html += header.map(function (c, i) { return cell('th', c, i); }).join('');
    html += '</tr></thead><tbody>';
    lines.slice(2).forEach(function (row) {
      if (isBlank(row) || row.indexOf('|') < 0) return;
      var cells = tableCells(row).slice(0, columns);
      while (cells.length < columns) cells.push('');
      html += '<tr>' + cells.map(function (c, i) { return cell('td', c, i); }).join('') + '</tr>';
    });
    return html + '</tbody></table></div>';
  }

  function every(lines, re) { return lines.every(function (l) { return re.test(l); }); }

  function drawList(tag, cls, lines, re) {
    return '<' + tag + ' class="' + cls + '">' + lines.map(function (l) {
      return '<li>' + inline(l.replace(re, '')) + '</li>';
    }).join('') + '</' + tag + '>';
  }

  function drawBlock(lines) {
    var m;
    if (lines.length === 1 && (m = /^(#{1,3})\s+(.+)$/.exec(lines[0]))) {
      var n = m[1].length;
      return '<h' + n + ' class="md-h md-h' + n + '">' + inline(m[2]) + '</h' + n + '>';
    }
    if (lines.length === 1 && /^([-*_])\1{2,}\s*$/.test(lines[0])) return '<hr class="md-hr">';
    if (every(lines, QUOTE_RE)) {
      var quoted = lines.map(function (l) { return l.replace(QUOTE_RE, ''); }).join('\n');
      return '<blockquote class="md-quote">' + inline(quoted).replace(/\n/g, '<br>') + '</blockquote>';
    }
    if (lines.length >= 2 && lines[0].indexOf('|') >= 0 && isTableSeparator(lines[1])) return drawTable(lines);
    if (every(lines, NUMBERED_RE)) return drawList('ol', 'md-ol', lines, /^\d+\.\s/);
    if (every(lines, BULLET_RE)) return drawList('ul', 'md-ul', lines, /^[-*+]\s/);
    if (lines.length === 1 && BLOCK_LINE_RE.test(lines[0])) return lines[0];
    return '<p class="md-p">' + lines.map(inline).join('<br>') + '</p>';
  }

  // Splits the lines into blocks: paragraphs, headings, code placeholders, tables, quotes, lists.
  function splitBlocks(lines) {
    var blocks = [];
    var para = [];
    function flush() {
      while (para.length && isBlank(para[0])) para.shift();
      while (para.length && isBlank(para[para.length - 1])) para.pop();
      if (para.length) blocks.push(para);
      para = [];
    }
    function run(i, re) {
      var block = [];
      while (i < lines.length && re.test(lines[i])) block.push(lines[i++]);
      blocks.push(block);
      return i;
    }
    var i = 0;
    while (i < lines.length) {
      var line = lines[i];
      if (isBlank(line)) { flush(); i++; continue; }
      if (BLOCK_LINE_RE.test(line) || /^#{1,3}\s/.test(line)) { flush(); blocks.push([line]); i++; continue; }
      if (line.indexOf('|') >= 0 && isTableSeparator(lines[i + 1])) {
        flush();
        var table = [line, lines[i + 1]];
        i += 2;
        while (i < lines.length && !isBlank(lines[i]) && lines[i].indexOf('|') >= 0) table.push(lines[i++]);
        blocks.push(table);
        continue;
      }
      if (QUOTE_RE.test(line)) { flush(); i = run(i, QUOTE_RE); continue; }
      if (NUMBERED_RE.test(line)) { flush(); i = run(i, NUMBERED_RE); continue; }
      if (BULLET_RE.test(line)) { flush(); i = run(i, BULLET_RE); continue; }
      para.push(line);
      i++;
    }
    flush();
    return blocks;
  }

  function render(markdown) {
    if (markdown === undefined || markdown === null) return '';
    var text = String(markdown);
    if (text === '') return '';
    text = text.replace(/\r\n/g, '\n').replace(/\u0000/g, '\uFFFD');

    var codeBlocks = [];
    text = text.replace(/```([A-Za-z0-9_+-]*)\n([\s\S]*?)```/g, function (_, lang, code) {
      codeBlocks.push({ lang: lang, code: code });
      return '\n' + NUL + 'B' + (codeBlocks.length - 1) + NUL + '\n';
    });

    var joined = splitBlocks(text.split('\n')).map(function (b) { return b.join('\n'); }).join('\n\n');
    var drawn = [];
    joined.split(/\n{2,}/).forEach(function (piece) {
      var lines = piece.split('\n');
      while (lines.length && isBlank(lines[0])) lines.shift();
      while (lines.length && isBlank(lines[lines.length - 1])) lines.pop();
      if (lines.length) drawn.push(drawBlock(lines));
    });

    return drawn.join('\n').replace(BLOCK_RE, function (_, i) {
      var b = codeBlocks[Number(i)];
      var lang = b.lang ? window.BtPage.escapeHtml(b.lang) : '';
      return '<div class="md-code">' + (lang ? '<div class="md-code-lang">' + lang + '</div>' : '') +
        '<pre><code class="md-code-block' + (lang ? ' language-' + lang : '') + '">' +
        window.BtPage.escapeHtml(b.code.replace(/\n$/, '')) + '</code></pre></div>';
    });
  }

  global.BrimMD = { render: render };
})(typeof window !== 'undefined' ? window : this);
