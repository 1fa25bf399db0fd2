// BrimMD: a table of ordinary Markdown to its exact HTML, and a table of hostile input whose
// output is parsed by a real HTML parser and searched for anything that could run.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { JSDOM } from 'jsdom';

const js = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'web', 'desktop', 'js');
const source = readFileSync(join(js, 'md.js'), 'utf8');
const page = new JSDOM('<!DOCTYPE html><body></body>', { runScripts: 'outside-only' });
vm.runInContext(readFileSync(join(js, 'brimtalk', 'page_util.js'), 'utf8'), page.getInternalVMContext());
vm.runInContext(source, page.getInternalVMContext());
const render = (text) => page.window.BrimMD.render(text);

const A = (href, label) => `<a href="${href}" target="_blank" rel="noopener">${label}</a>`;
const P = (inner) => `<p class="md-p">${inner}</p>`;

describe('ordinary Markdown', () => {
  const cases = [
    ['nothing', undefined, ''],
    ['empty text', '', ''],
    ['a number is turned into text', 42, P('42')],
    ['paragraph lines joined by br', 'one\ntwo', P('one<br>two')],
    ['blank lines split paragraphs', 'one\n\n\n  \ntwo', `${P('one')}\n${P('two')}`],
    ['headings 1 to 3', '# A\n## B\n### C',
      '<h1 class="md-h md-h1">A</h1>\n<h2 class="md-h md-h2">B</h2>\n<h3 class="md-h md-h3">C</h3>'],
    ['four # is a paragraph', '#### D', P('#### D')],
    ['heading directly followed by text', '# T\nbody', `<h1 class="md-h md-h1">T</h1>\n${P('body')}`],
    ['rule on its own', 'a\n\n***\n\nb', `${P('a')}\n<hr class="md-hr">\n${P('b')}`],
    ['three - between text lines stay in the paragraph', 'a\n---\nb', P('a<br>---<br>b')],
    ['bold, italics with * and _', '**b** *i* _u_ snake_case_name',
      P('<strong>b</strong> <em>i</em> <em>u</em> snake_case_name')],
    ['inline code is escaped once', 'run `a<b && "c"`', P('run <code class="md-inline-code">a&lt;b &amp;&amp; &quot;c&quot;</code>')],
    ['link with an ampersand in its query', '[go](https://x.test/?a=1&b=2)', P(A('https://x.test/?a=1&amp;b=2', 'go'))],
    ['mailto, site-relative and fragment links', '[m](mailto:a@b.c) [r](/x) [f](#top)',
      P(`${A('mailto:a@b.c', 'm')} ${A('/x', 'r')} ${A('#top', 'f')}`)],
    ['bare address', 'see https://x.test/a ok', P(`see ${A('https://x.test/a', 'https://x.test/a')} ok`)],
    ['quote lines', '> a\n>b', '<blockquote class="md-quote">a<br>b</blockquote>'],
    ['numbered and bullet lists', '1. a\n2. **b**\n- x\n+ y',
      '<ol class="md-ol"><li>a</li><li><strong>b</strong></li></ol>\n<ul class="md-ul"><li>x</li><li>y</li></ul>'],
    ['text line then a list', 'intro\n- x', `${P('intro')}\n<ul class="md-ul"><li>x</li></ul>`],
    ['table: alignment, padding and cut', '| a | b | c |\n|:--|:--:|--:|\n| 1 | 2 | 3 | 4 |\n| 5 |',
      '<div class="md-table-wrap"><table class="md-table"><thead><tr><th style="text-align:left">a</th>' +
      '<th style="text-align:center">b</th><th style="text-align:right">c</th></tr></thead><tbody>' +
      '<tr><td style="text-align:left">1</td><td style="text-align:center">2</td><td style="text-align:right">3</td></tr>' +
      '<tr><td style="text-align:left">5</td><td style="text-align:center"></td><td style="text-align:right"></td></tr>' +
      '</tbody></table></div>'],
    ['a column without separator cell is left-aligned', 'a|b|c\n--|--\n1|2|3',
      '<div class="md-table-wrap"><table class="md-table"><thead><tr><th style="text-align:left">a</th>' +
      '<th style="text-align:left">b</th><th style="text-align:left">c</th></tr></thead><tbody><tr>' +
      '<td style="text-align:left">1</td><td style="text-align:left">2</td><td style="text-align:left">3</td></tr></tbody></table></div>'],
    ['code block with language', 'before\n```c++\nif (a < b) {}\n\n```\nafter',
      `${P('before')}\n<div class="md-code"><div class="md-code-lang">c++</div><pre><code class="md-code-block language-c++">` +
      `if (a &lt; b) {}\n</code></pre></div>\n${P('after')}`],
    ['code block keeps Markdown as text', '```\n# not a heading **x**\n```',
      '<div class="md-code"><pre><code class="md-code-block"># not a heading **x**</code></pre></div>'],
    ['unclosed fence stays text', '```js\ncode', P('```js<br>code')],
  ];
  for (const [name, input, html] of cases) test(name, () => assert.equal(render(input), html));
});

describe('hostile input', () => {
  // Each input must come out with no script, no handler attribute, no unsafe address and no
  // element the renderer does not make; `check` adds what the case is about.
  const allowed = new Set(['P', 'BR', 'A', 'STRONG', 'EM', 'CODE', 'H1', 'H2', 'H3', 'HR', 'BLOCKQUOTE', 'OL', 'UL', 'LI',
    'DIV', 'PRE', 'TABLE', 'THEAD', 'TBODY', 'TR', 'TH', 'TD']);
  const cases = [
    ['script tag', '<script>alert(1)</script>', (d) => assert.match(d.body.textContent, /<script>alert\(1\)<\/script>/)],
    ['script tag in a heading, quote, list and table', '# <script>x</script>\n\n> <script>y</script>\n\n- <img src=x onerror=alert(1)>\n\n| <b>h</b> | b |\n|--|--|\n| <svg onload=alert(1)> | 2 |'],
    ['event attribute', '<img src=x onerror="alert(1)">', (d) => assert.match(d.body.textContent, /onerror="alert\(1\)"/)],
    ['quote breaking out of an address', '[x](https://a.test/"onmouseover="alert(1))',
      (d) => assert.equal(d.querySelector('a').getAttribute('href'), 'https://a.test/"onmouseover="alert(1')],
    ['javascript: link', '[x](javascript:alert(1))', (d) => assert.equal(d.querySelector('a').getAttribute('href'), '#')],
    ['javascript: link in mixed case', '[x](JaVaScRiPt:alert(1))', (d) => assert.equal(d.querySelector('a').getAttribute('href'), '#')],
    ['data: link', '[x](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)',
      (d) => assert.equal(d.querySelector('a').getAttribute('href'), '#')],
    ['vbscript: and file: links', '[a](vbscript:x) [b](file:///etc/passwd)',
      (d) => assert.deepEqual([...d.querySelectorAll('a')].map((a) => a.getAttribute('href')), ['#', '#'])],
    ['entity-encoded javascript: link', '[x](&#106;avascript:alert(1))',
      (d) => assert.equal(d.querySelector('a').getAttribute('href'), '#')],
    ['emphasis inside a link address is left alone', '[x](https://a.test/**b**/_c_/*d*)',
      (d) => {
        assert.equal(d.querySelector('a').getAttribute('href'), 'https://a.test/**b**/_c_/*d*');
        assert.equal(d.querySelectorAll('strong, em').length, 0);
      }],
    ['emphasis inside a bare address is left alone', 'go https://a.test/x_y_z/**b** now',
      (d) => {
        assert.equal(d.querySelector('a').getAttribute('href'), 'https://a.test/x_y_z/**b**');
        assert.equal(d.querySelectorAll('strong, em').length, 0);
      }],
    ['code span touching a bare address stays outside it', 'https://a.test/x`<b>`',
      (d) => {
        assert.equal(d.querySelector('a').getAttribute('href'), 'https://a.test/x');
        assert.equal(d.querySelector('code').textContent, '<b>');
      }],
    ['an address inside a link label is not linked again', '[https://b.test](https://a.test)',
      (d) => assert.equal(d.querySelectorAll('a').length, 1)],
    ['HTML entities are escaped, not decoded', '&lt;script&gt; &amp; &#60;',
      (d) => assert.equal(d.body.textContent, '&lt;script&gt; &amp; &#60;')],
    ['code block holding a closing tag', '```html\n</code></pre><script>alert(1)</script>\n```',
      (d) => assert.equal(d.querySelector('code').textContent, '</code></pre><script>alert(1)</script>')],
    ['language name cannot carry markup', '```"><img src=x onerror=alert(1)>\nx\n```'],
    ['placeholder characters in the input', 'a\u0000B0\u0000 \u0000A0\u0000 \u0000C0\u0000\n```\nsecret\n```',
      (d) => assert.equal(d.querySelectorAll('code').length, 1)],
  ];
  for (const [name, input, check] of cases) {
    test(name, () => {
      const html = render(input);
      const doc = new JSDOM(`<!DOCTYPE html><body>${html}</body>`).window.document;
      for (const el of doc.body.querySelectorAll('*')) {
        assert.ok(allowed.has(el.tagName), `unexpected element ${el.tagName} in ${html}`);
        for (const attr of el.attributes) {
          assert.ok(!/^on/i.test(attr.name), `handler attribute ${attr.name} in ${html}`);
          assert.ok(['href', 'target', 'rel', 'class', 'style'].includes(attr.name), `attribute ${attr.name} in ${html}`);
        }
        if (el.tagName === 'A') assert.match(el.getAttribute('href'), /^(https?:\/\/|mailto:|\/|#)/i);
      }
      if (check) check(doc);
    });
  }
});
