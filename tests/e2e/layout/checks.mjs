// Layout checks that run inside a page (passed as source text with `${fn}`): each answers
// a list of problems, empty when the page is right.

// Every visible control drawn without the toolkit's native look; icon-only buttons named.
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
