// Layout checks that run inside a page (passed as source text with `${fn}`): each answers
// a list of problems, empty when the page is right.

// Every visible control drawn without the toolkit's native look; icon-only buttons and links named.
export function controlProblems() {
  const out = [];
  const shown = (e) => { const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden'; };
  for (const e of document.querySelectorAll('button, select, input:not([type=hidden]):not([type=file]), textarea')) {
    if (!shown(e)) continue;
    const cs = getComputedStyle(e);
    const look = cs.appearance || cs.webkitAppearance;
    const what = `${e.tagName.toLowerCase()}${e.id ? '#' + e.id : ''}${e.className ? '.' + String(e.className).trim().split(/\s+/).join('.') : ''}`;
    if (look !== 'none') out.push(`${what}: appearance ${look}`);
    if (e.tagName === 'BUTTON' && !e.textContent.trim() && !(e.getAttribute('aria-label') || e.getAttribute('title') || '').trim()) {
      out.push(`${what}: an icon-only button without a name`);
    }
  }
  // Elements made clickable by markup are reachable by the keyboard too.
  // (A backdrop that closes a dialog on a click is hidden from assistive technology instead.)
  for (const e of document.querySelectorAll('[onclick]:not(a[href], button, input, select, textarea, label, [tabindex], [aria-hidden=true])')) {
    if (shown(e)) out.push(`${e.tagName.toLowerCase()}${e.id ? '#' + e.id : ''}.${String(e.className).trim().split(/\s+/).join('.')}: clickable but not focusable`);
  }
  // Links and other clickable elements drawn as an icon alone need a name too.
  for (const e of document.querySelectorAll('a[href], [role=button], [onclick]:not(button, [aria-hidden=true])')) {
    if (!shown(e) || e.textContent.trim() || e.querySelector('img[alt]:not([alt=""])')) continue;
    if ((e.getAttribute('aria-label') || e.getAttribute('title') || (e.tagName === 'IMG' && e.getAttribute('alt')) || '').trim()) continue;
    out.push(`${e.tagName.toLowerCase()}${e.id ? '#' + e.id : ''}.${String(e.className).trim().split(/\s+/).join('.')}: an icon-only control without a name`);
  }
  return out;
}

// Nothing scrolls sideways: the document, and every scroll container that is shown.
export function overflowProblems() {
  const out = [];
  const root = document.scrollingElement || document.documentElement;
  if (root.scrollWidth > window.innerWidth + 1) out.push(`the page is ${root.scrollWidth} px wide in a ${window.innerWidth} px window`);
  for (const e of document.querySelectorAll('body *')) {
    const cs = getComputedStyle(e);
    if (!/(auto|scroll)/.test(cs.overflowX) || e.clientWidth === 0) continue;
    if (e.scrollWidth > e.clientWidth + 1) out.push(`${e.tagName.toLowerCase()}${e.id ? '#' + e.id : ''}.${e.className}: ${e.scrollWidth} > ${e.clientWidth}`);
  }
  return out;
}

// How a text draws in `el`'s font: {ink, colour, tofu} — ink: pixels drawn; colour: coloured
// pixels (a colour emoji font); tofu: the same pixels as a code point no font has.
export function glyphDrawing(el, text) {
  const cs = getComputedStyle(el);
  const draw = (t) => {
    const c = document.createElement('canvas');
    c.width = 64; c.height = 64;
    const g = c.getContext('2d');
    g.font = `${cs.fontStyle} ${cs.fontWeight} 40px ${cs.fontFamily}`;
    g.fillStyle = '#000';
    g.textBaseline = 'middle';
    g.fillText(t, 8, 32);
    return g.getImageData(0, 0, 64, 64).data;
  };
  const a = draw(text), b = draw('\u{10FFFD}');
  let ink = 0, colour = 0, same = true;
  for (let i = 0; i < a.length; i += 4) {
    if (a[i + 3] > 0) ink++;
    if (a[i + 3] > 128 && Math.max(a[i], a[i + 1], a[i + 2]) - Math.min(a[i], a[i + 1], a[i + 2]) > 40) colour++;
    if (a[i + 3] !== b[i + 3]) same = false;
  }
  return { ink, colour, tofu: same };
}

// Text below 4.5:1 against the colour it is drawn on (WCAG AA for body text): every shown
// element with its own text, against the first opaque background behind it. Text in a
// disabled or faded control (opacity below 1), text over a picture, and texts of one or two
// characters and counts (avatar letters, glyphs, unread pills: not body text) are left out.
export function contrastProblems() {
  const out = [];
  const rgba = (c) => { const m = /rgba?\(([^)]+)\)/.exec(c); if (!m) return null; const p = m[1].split(',').map(Number); return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 }; };
  const lum = ({ r, g, b }) => [r, g, b].map((c) => { const v = c / 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
    .reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
  const over = (top, under) => ({ r: top.r * top.a + under.r * (1 - top.a), g: top.g * top.a + under.g * (1 - top.a), b: top.b * top.a + under.b * (1 - top.a), a: 1 });
  const backdrop = (e) => {
    const layers = [];
    for (let n = e; n; n = n.parentElement) {
      const cs = getComputedStyle(n);
      if (parseFloat(cs.opacity) < 1 || n.disabled) return null;
      if (cs.backgroundImage !== 'none') return null;
      const c = rgba(cs.backgroundColor);
      if (c && c.a > 0) { layers.push(c); if (c.a >= 1) break; }
    }
    return layers.reduceRight((under, top) => over(top, under), { r: 255, g: 255, b: 255, a: 1 });
  };
  for (const e of document.querySelectorAll('body *')) {
    const own = [...e.childNodes].filter((c) => c.nodeType === 3).map((c) => c.textContent).join('').trim();
    if ([...own].length <= 2 || /^[\d+]+$/.test(own)) continue;
    const r = e.getBoundingClientRect();
    const cs = getComputedStyle(e);
    if (r.width === 0 || r.height === 0 || cs.visibility === 'hidden' || e.closest('[aria-hidden=true]')) continue;
    if (r.bottom < 0 || r.top > innerHeight || r.right < 0 || r.left > innerWidth) continue;
    const bg = backdrop(e);
    const fg = rgba(cs.color);
    if (!bg || !fg) continue;
    const [a, b] = [lum(over(fg, bg)), lum(bg)].sort((x, y) => y - x);
    const ratio = (a + 0.05) / (b + 0.05);
    if (ratio < 4.5) out.push(`"${e.textContent.trim().slice(0, 24)}" (${e.tagName.toLowerCase()}.${String(e.className).trim().split(/\s+/).join('.')}): ${ratio.toFixed(2)}:1`);
  }
  return out;
}
