// The program as a user installs it. The install rules lay out the program, its PDF reader and
// HTML helper, the menu entry, the icons, the AppStream entry, the manual page, the copyright
// file and the changelog and nothing else; the .deb and the .rpm carry the same files with the package
// information; lintian, appstreamcli and desktop-file-validate find nothing to report on the
// .deb; the program extracted from it runs with the source and build trees hidden (a tmpfs
// over each, in a mount namespace of its own), reads a PDF through its installed reader and
// writes its installed path into the start-at-login entry; a PDF reader planted beside a copy of
// it is refused and the program goes on answering.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync,
} from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { buildDir, programsWithHome, startSession, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';
import { invoker } from '../../fixtures/webdriver/app_steps.mjs';

const sourceDir = process.env.BRIMTALK_SOURCE_DIR;
const packageDir = process.env.BRIMTALK_PACKAGE_DIR;
const planted = process.env.BRIMTALK_PLANTED_MODULE;

const INSTALLED = [
  'bin/brimtalk',
  'lib/brimtalk/brimtalk-html',
  'lib/brimtalk/brimtalk-pdf',
  'share/applications/brimtalk.desktop',
  'share/doc/brimtalk/changelog.gz',
  'share/doc/brimtalk/copyright',
  'share/icons/hicolor/128x128/apps/brimtalk.png',
  'share/icons/hicolor/128x128@2/apps/brimtalk.png',
  'share/icons/hicolor/32x32/apps/brimtalk.png',
  'share/man/man1/brimtalk.1.gz',
  'share/metainfo/com.keelstone.chat.metainfo.xml',
];

let scratch;
let deb;
let rpm;
let root;  // the .deb extracted
before(() => {
  scratch = mkdtempSync(path.join(os.tmpdir(), 'brimtalk-package-'));
  const built = readdirSync(packageDir);
  deb = path.join(packageDir, built.find((f) => f.endsWith('.deb')));
  rpm = path.join(packageDir, built.find((f) => f.endsWith('.rpm')));
  root = path.join(scratch, 'root');
  execFileSync('dpkg-deb', ['-x', deb, root]);
});
after(() => rmSync(scratch, { recursive: true, force: true }));

const run = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8' });

// Every file and link under `dir`, relative to it, sorted.
function filesUnder(dir, rel = '') {
  return readdirSync(path.join(dir, rel), { withFileTypes: true }).flatMap((e) => {
    const p = path.join(rel, e.name);
    return e.isDirectory() ? filesUnder(dir, p) : [p];
  }).sort();
}

const pngSize = (file) => {
  const b = readFileSync(file);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
};

test('install rules: the program, its module, a valid menu entry, the icons and the documents, nothing else', () => {
  // A prefix with a space gets a quoted Exec path; inside the quotes '"', '`', '$' and '\'
  // take a backslash, which the key's string rules then double.
  const quoted = (p) => `"${p.replace(/["`$\\]/g, '\\$&').replace(/\\/g, '\\\\').replace(/%/g, '%%')}"`;
  const prefixes = [['prefix', (p) => p], ['with space', quoted], ['with "quote"', quoted], ['with $HOME', quoted],
    ['with `id` and 100%', quoted]];
  for (const [name, exec] of prefixes) {
    const prefix = path.join(scratch, name);
    run('cmake', ['--install', buildDir, '--prefix', prefix]);
    assert.deepEqual(filesUnder(prefix), INSTALLED);

    const entry = path.join(prefix, 'share/applications/brimtalk.desktop');
    run('desktop-file-validate', [entry]);  // throws with its complaints
    const text = readFileSync(entry, 'utf8');
    assert.ok(text.split('\n').includes(`Exec=${exec(path.join(prefix, 'bin/brimtalk'))}`), text);
    // GLib reads the installed program's path back from it.
    assert.equal(run(process.env.BRIMTALK_DESKTOP_PROBE, [entry]).trim(), path.join(prefix, 'bin/brimtalk'), text);
    assert.match(text, /^Icon=brimtalk$/m);
    assert.match(text, /^Name=BRIMTALK$/m);
    assert.match(text, /^Categories=Network;$/m);
  }

  const icons = path.join(scratch, 'prefix/share/icons/hicolor');
  assert.deepEqual(pngSize(path.join(icons, '32x32/apps/brimtalk.png')), [32, 32]);
  assert.deepEqual(pngSize(path.join(icons, '128x128/apps/brimtalk.png')), [128, 128]);
  assert.deepEqual(pngSize(path.join(icons, '128x128@2/apps/brimtalk.png')), [256, 256]);
});

test('the .deb and the .rpm: package information, RPM release 1, library dependencies, the same files', () => {
  const fields = run('dpkg-deb', ['-f', deb, 'Package', 'Version', 'Depends']);
  assert.match(fields, /^Package: brimtalk$/m);
  assert.match(fields, /^Version: 1\.0\.2$/m);
  for (const lib of ['libgtk-3-0', 'libwebkit2gtk-4.1-0', 'libpoppler-cpp0v5', 'libsqlite3-0'])
    assert.match(fields, new RegExp(`Depends:.*\\b${lib.replace(/[.+]/g, '\\$&')}\\b`), lib);
  // What a bare system lacks: the opener of links and files, a Hangul font, colour emoji.
  const more = run('dpkg-deb', ['-f', deb, 'Depends', 'Recommends']);
  assert.match(more, /^Depends:.*, xdg-utils, fonts-noto-cjk \| fonts-nanum \| fonts-unfonts-core$/m);
  assert.match(more, /^Recommends: fonts-noto-color-emoji$/m);
  const debEntry = readFileSync(path.join(root, 'usr/share/applications/brimtalk.desktop'), 'utf8');
  assert.match(debEntry, /^Exec=\/usr\/bin\/brimtalk$/m, 'the menu entry starts the installed program');
  const debFiles = run('sh', ['-c', `dpkg-deb -c "$0" | awk '$1 !~ /^d/ {print $6}'`, deb]);
  assert.deepEqual(debFiles.trim().split('\n').map((f) => f.replace(/^\.\/usr\//, '')).sort(), INSTALLED);

  assert.equal(run('rpm', ['-qp', '--qf', '%{NAME} %{VERSION} %{RELEASE}', rpm]), 'brimtalk 1.0.2 1');
  const requires = run('rpm', ['-qpR', rpm]);
  for (const lib of ['libgtk-3.so.0', 'libwebkit2gtk-4.1.so.0', 'libpoppler-cpp.so.0'])
    assert.ok(requires.includes(`${lib}()(64bit)`), lib);
  assert.match(requires, /^xdg-utils$/m);
  assert.match(requires, /^\(google-noto-sans-cjk-fonts or google-noto-sans-cjk-vf-fonts or nanum-gothic-fonts\)$/m);
  assert.match(run('rpm', ['-qp', '--recommends', rpm]), /^google-noto-emoji-color-fonts$/m);
  const rpmFiles = run('rpm', ['-qp', '--qf', '[%{FILENAMES} %{FILEMODES:perms}\\n]', rpm]).trim().split('\n')
    .map((l) => l.split(' '));
  assert.deepEqual(rpmFiles.filter(([, mode]) => !mode.startsWith('d')).map(([f]) => f.replace(/^\/usr\//, '')).sort(), INSTALLED);
  assert.deepEqual(rpmFiles.filter(([, mode]) => mode.startsWith('d')).map(([f]) => f).sort(),
    ['/usr/lib/brimtalk', '/usr/share/doc/brimtalk'], 'the package owns no folder but its own');
});

test("Debian's and AppStream's checks find nothing to report on the .deb", () => {
  // Every line lintian writes is a finding; E: and W: ones make the package unfit for Debian.
  const lintian = execFileSync('lintian', ['--no-cfg', '--fail-on', 'none', deb],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  assert.deepEqual(lintian.split('\n').filter((l) => /^[EW]: /.test(l)), [], lintian);
  // The AppStream entry with the menu entry it names, as software centres read the tree.
  run('appstreamcli', ['validate-tree', '--no-net', root]);  // throws with its complaints
  run('desktop-file-validate', [path.join(root, 'usr/share/applications/brimtalk.desktop')]);

  // The version each document names is the package's.
  const version = run('dpkg-deb', ['-f', deb, 'Version']).trim().replace(/[.+]/g, '\\$&');
  const doc = (f) => execFileSync('gzip', ['-dc', path.join(root, f)], { encoding: 'utf8' });
  assert.match(doc('usr/share/doc/brimtalk/changelog.gz'), new RegExp(`^brimtalk \\(${version}\\) `));
  assert.match(doc('usr/share/man/man1/brimtalk.1.gz'), new RegExp(`^\\.TH BRIMTALK 1 "[^"]*" "brimtalk ${version}"`, 'm'));
  const metainfo = readFileSync(path.join(root, 'usr/share/metainfo/com.keelstone.chat.metainfo.xml'), 'utf8');
  assert.match(metainfo, new RegExp(`<release version="${version}"`));
});

// A WebKitWebDriver that starts in a mount namespace of its own where a tmpfs lies over the
// source and build trees: the program it starts cannot open anything under them.
function hidingDriver() {
  const hidden = [sourceDir, buildDir].map((d) => path.resolve(d))
    .filter((d, _, all) => !all.some((o) => o !== d && d.startsWith(o + path.sep)));
  const bin = path.join(scratch, 'driver-bin');
  mkdirSync(bin, { recursive: true });
  const real = run('sh', ['-c', 'command -v WebKitWebDriver']).trim();
  const mounts = hidden.map((d) => `mount -t tmpfs -o size=1m tmpfs '${d}' || exit 97`).join('\n');
  const user = process.getuid() === 0 ? '' : ' --map-root-user';
  writeFileSync(path.join(bin, 'WebKitWebDriver'), `#!/bin/sh
[ -n "$BT_HIDDEN" ] || exec env BT_HIDDEN=1 unshare --mount${user} -- "$0" "$@"
${mounts}
cd /
exec '${real}' "$@"
`);
  chmodSync(path.join(bin, 'WebKitWebDriver'), 0o755);
  return { PATH: `${bin}:${process.env.PATH}` };
}

const PDF = (() => {
  const page = 'BT /F1 12 Tf 72 700 Td (PDF body text) Tj ET';
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${page.length} >>\nstream\n${page}\nendstream`, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'];
  let pdf = '%PDF-1.4\n';
  const offsets = objects.map((body, i) => {
    const at = pdf.length;
    pdf += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n` + offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('');
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(pdf, 'latin1').toString('base64');
})();

async function withProgram(program, fn) {
  const s = await startSession({ program, env: hidingDriver() });
  try {
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
    await fn(s, invoker(s));
  } finally {
    await stopSession(s);
  }
}

test('the program from the .deb runs with the source and build trees hidden', async () => {
  const program = path.join(root, 'usr/bin/brimtalk');
  await withProgram(program, async (s, invoke) => {
    assert.equal(await invoke('get_app_version'), '1.0.2');
    const pdf = await invoke('pdf_extract_text', { base64Data: PDF });
    assert.equal(pdf.text && pdf.text.trim(), 'PDF body text', JSON.stringify(pdf));

    const [pid] = programsWithHome(s.home).filter((p) => readlinkSync(`/proc/${p}/exe`) === program);
    const maps = readFileSync(`/proc/${pid}/maps`, 'utf8');
    // poppler runs in the installed reader process (the build tree is hidden), never in the program.
    assert.ok(!maps.includes('libpoppler'), 'poppler is not mapped into the program');

    assert.equal(await s.run('return await __HOST__.autostart.enable()'), null);
    const entry = readFileSync(path.join(s.home, 'config/autostart/com.keelstone.chat.desktop'), 'utf8');
    assert.match(entry, new RegExp(`^Exec=${program}$`, 'm'));
  });
});

test('a PDF reader planted beside the program is refused and the program goes on', async () => {
  const bin = path.join(scratch, 'planted/bin');
  mkdirSync(bin, { recursive: true });
  copyFileSync(path.join(root, 'usr/bin/brimtalk'), path.join(bin, 'brimtalk'));
  chmodSync(path.join(bin, 'brimtalk'), 0o755);
  copyFileSync(planted, path.join(bin, 'brimtalk-pdf'));
  chmodSync(path.join(bin, 'brimtalk-pdf'), 0o777);
  await withProgram(path.join(bin, 'brimtalk'), async (s, invoke) => {
    const r = await invoke('pdf_extract_text', { base64Data: PDF });
    assert.ok(r && r.error, `refused, not read: ${JSON.stringify(r)}`);
    assert.match(r.error, /PDF 읽기 프로그램을 시작할 수 없습니다 \(.*brimtalk-pdf is refused: it is writable by group or others\)/);
    assert.equal(await invoke('get_app_version'), '1.0.2');
  });
});

test('start at login from a folder whose name needs quoting: GLib reads the program back', async () => {
  const bin = path.join(scratch, 'odd "name" $HOME `id` back\\slash 100%/bin');
  mkdirSync(bin, { recursive: true });
  const program = path.join(bin, 'brimtalk');
  copyFileSync(path.join(root, 'usr/bin/brimtalk'), program);
  chmodSync(program, 0o755);
  await withProgram(program, async (s) => {
    assert.equal(await s.run('return await __HOST__.autostart.enable()'), null);
    const entry = path.join(s.home, 'config/autostart/com.keelstone.chat.desktop');
    assert.equal(run(process.env.BRIMTALK_DESKTOP_PROBE, [entry]).trim(), program, readFileSync(entry, 'utf8'));
  });
});
