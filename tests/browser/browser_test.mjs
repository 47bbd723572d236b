// Drives headless Chromium against the built server: a directory page with its upload form
// and delete buttons, and a Markdown page with its table of contents.
//
//   node browser_test.mjs PATH/TO/folio
//
// Exit status: 0 passed, 1 failed, 77 skipped (no Chromium or no node modules).
import { spawn } from 'node:child_process';
import { accessSync, constants, existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';

const SKIP = 77;
const folio = process.argv[2];
if (!folio || !existsSync(folio)) {
  console.error(`usage: node browser_test.mjs PATH/TO/folio (got ${folio})`);
  process.exit(2);
}

function findOnPath(names) {
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of names) {
      const candidate = path.join(dir || '.', name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {}
    }
  }
  return null;
}

const chromiumPath = findOnPath(['chromium', 'chromium-browser']);
if (!chromiumPath) {
  console.log('SKIP: no chromium on PATH');
  process.exit(SKIP);
}
let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (e) {
  console.log(`SKIP: playwright-core is not installed (${e.message})`);
  process.exit(SKIP);
}

// A free loopback port: bound by us, then released for the server.
function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, child, ms) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`server exited with ${child.exitCode}`);
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1');
      s.once('connect', () => { s.destroy(); resolve(true); });
      s.once('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`server did not listen on ${port} within ${ms} ms`);
}

const work = mkdtempSync(path.join(os.tmpdir(), 'folio-browser-'));
const root = path.join(work, 'public');
mkdirSync(path.join(root, 'docs'), { recursive: true });
writeFileSync(path.join(root, 'docs', 'keep.txt'), 'stays\n');
writeFileSync(path.join(root, 'docs', 'notes.txt'), 'first line\n<b>second</b> line\nthird line\n');
writeFileSync(path.join(root, 'guide.md'),
  '# Getting started\n\nIntro.\n\n## Install it\n\nSteps.\n\n## Install it\n\nAgain.\n\n# Über uns\n\nEnd.\n');

writeFileSync(path.join(root, 'tour.md'), [
  '% Field notes', '', '# Setting up', '', 'Install it with `make run` -- then open the page.', '',
  '## What you get', '', '| Page | Shows |', '|:-----|------:|', '| directory | entries, upload, delete |',
  '| Markdown | this document |', '', '```sh', 'folio -ro -d ~/notes', '```', '', '## Terms', '',
  'Root', ': the directory that folio serves', '', 'Reading time $t = n/250$ minutes, about 1/2 of it "skimming".', '',
].join('\n'));

// FOLIO_SCREENSHOTS=DIR keeps pictures of the pages for the documentation.
const shotDir = process.env.FOLIO_SCREENSHOTS;
async function screenshot(page, name, height) {
  if (!shotDir) return;
  await page.setViewportSize({ width: 900, height });
  await page.screenshot({ path: path.join(shotDir, name) });
}

const port = await freePort();
const server = spawn(folio, ['-p', String(port), '-d', root], { stdio: ['ignore', 'ignore', 'pipe'] });
let serverLog = '';
server.stderr.on('data', (d) => { serverLog += d; });

let browser;
const timer = setTimeout(() => {
  console.error('FAIL: the test took longer than 120 s');
  cleanup(1);
}, 120_000);

function cleanup(code) {
  clearTimeout(timer);
  const done = () => {
    if (server.exitCode === null) server.kill('SIGTERM');
    rmSync(work, { recursive: true, force: true });
    process.exit(code);
  };
  if (browser) browser.close().then(done, done); else done();
}

const base = `http://127.0.0.1:${port}`;
const checks = [];
function check(name, fn) { checks.push({ name, fn }); }

// Names of the entries that the page lists, from its entry links.
async function listed(page) {
  return page.$$eval('pre > a:not([href$="__delete__"])', (as) => as.map((a) => a.textContent));
}

async function uploadThroughForm(page, name, content) {
  await page.goto(`${base}/docs/`);
  await page.setInputFiles('input[name="file"]', { name, mimeType: 'text/plain', buffer: Buffer.from(content) });
  await Promise.all([page.waitForEvent('load'), page.click('input[type="submit"]')]);
  assert.equal(page.url(), `${base}/docs/`, 'the upload redirects back to the page');
}

// Clicks the delete button in front of name and answers its confirmation.
async function deleteThroughButton(page, name) {
  const dialogs = [];
  const onDialog = (d) => { dialogs.push({ type: d.type(), message: d.message() }); d.accept(); };
  page.on('dialog', onDialog);
  // The button is the link right before the entry's own link, whose text is the name.
  const button = page.locator(`xpath=//pre/a[input][following-sibling::a[1][.=${xpathLiteral(name)}]]/input`);
  await Promise.all([page.waitForEvent('load'), button.click()]);
  page.off('dialog', onDialog);
  return dialogs;
}

function xpathLiteral(s) {
  if (!s.includes("'")) return `'${s}'`;
  if (!s.includes('"')) return `"${s}"`;
  return `concat('${s.split("'").join(`', "'", '`)}')`;
}

check('directory page: upload through the form, then delete through the button', async (page) => {
  await page.goto(`${base}/docs/`);
  assert.deepEqual(await listed(page), ['keep.txt', 'notes.txt']);
  assert.equal(await page.locator('form[enctype="multipart/form-data"]').count(), 1);

  await uploadThroughForm(page, 'hello.txt', 'hello from the browser\n');
  assert.deepEqual(await listed(page), ['hello.txt', 'keep.txt', 'notes.txt']);
  assert.equal(readFileSync(path.join(root, 'docs', 'hello.txt'), 'utf8'), 'hello from the browser\n');

  await screenshot(page, 'directory-page.png', 180);
  const dialogs = await deleteThroughButton(page, 'hello.txt');
  assert.deepEqual(dialogs, [{ type: 'confirm', message: 'Delete hello.txt?' }]);
  assert.equal(page.url(), `${base}/docs/`, 'the delete redirects back to the page');
  assert.deepEqual(await listed(page), ['keep.txt', 'notes.txt']);
  assert.ok(!existsSync(path.join(root, 'docs', 'hello.txt')));
});

// The server deletes on a GET only when the browser marks a user's click (Sec-Fetch-User:
// ?1); a directory's button link is answered with a 301 first, and the mark must survive it.
check('the delete button removes a directory, across the redirect of its link', async (page) => {
  mkdirSync(path.join(root, 'docs', 'sub'));
  writeFileSync(path.join(root, 'docs', 'sub', 'inner.txt'), 'inner\n');
  const marks = [];
  page.on('request', async (req) => {
    if (req.url().includes('__delete__')) marks.push([new URL(req.url()).pathname, (await req.allHeaders())['sec-fetch-user']]);
  });
  await page.goto(`${base}/docs/`);
  const dialogs = await deleteThroughButton(page, 'sub/');
  assert.deepEqual(dialogs, [{ type: 'confirm', message: 'Delete sub/?' }]);
  assert.equal(page.url(), `${base}/docs/`);
  assert.ok(!existsSync(path.join(root, 'docs', 'sub')), 'the directory is gone');
  assert.deepEqual(marks, [['/docs/sub//__delete__', '?1'], ['/docs/sub/__delete__', '?1']]);
});

check('a text file opened from the page shows its text with its line breaks', async (page) => {
  await page.goto(`${base}/docs/`);
  await Promise.all([page.waitForEvent('load'), page.click('pre > a:text-is("notes.txt")')]);
  assert.equal(page.url(), `${base}/docs/notes.txt`);
  assert.equal(await page.evaluate(() => document.contentType), 'text/plain');
  assert.equal(await page.evaluate(() => document.body.innerText), 'first line\n<b>second</b> line\nthird line\n');
  assert.equal(await page.locator('b').count(), 0, 'no markup was rendered');
});

check('a directory address typed without its "/" lands on the whole page', async (page) => {
  await page.goto(`${base}/docs`);
  assert.equal(page.url(), `${base}/docs/`);
  assert.deepEqual(await listed(page), ['keep.txt', 'notes.txt']);
  assert.equal(await page.evaluate(() => document.forms[0].action), `${base}/docs/__upload__`);
});

check('a name that spells a javascript: address links to itself', async (page) => {
  const name = 'javascript&colon;alert&lpar;document.domain&rpar;';
  await uploadThroughForm(page, name, 'just a file\n');
  const dialogs = [];
  page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
  await Promise.all([page.waitForEvent('load'), page.click(`pre > a:text-is(${JSON.stringify(name)})`)]);
  assert.deepEqual(dialogs, [], 'no script ran');
  assert.equal(await page.evaluate(() => document.body.innerText), 'just a file\n');
  assert.equal(decodeURIComponent(new URL(page.url()).pathname), `/docs/${name}`);
  rmSync(path.join(root, 'docs', name));
});

check('an uploaded name cannot leave the confirmation script', async (page) => {
  const name = 'x&quot;+alert&lpar;1&rpar;+&quot;';
  await uploadThroughForm(page, name, 'payload\n');
  assert.ok((await listed(page)).includes(name));
  const dialogs = await deleteThroughButton(page, name);
  // Only the confirmation, naming the reference as written: no alert ever ran; and the link
  // leads to the name itself, so the delete removes it.
  assert.deepEqual(dialogs, [{ type: 'confirm', message: `Delete ${name}?` }]);
  assert.ok(!existsSync(path.join(root, 'docs', name)));
});

check('markdown page: the table of contents links to its headings', async (page) => {
  await page.goto(`${base}/guide.md`);
  assert.equal(await page.locator('div.phb').count(), 1);
  const links = await page.$$eval('nav.toc a', (as) => as.map((a) => ({ href: a.getAttribute('href'), text: a.textContent })));
  assert.deepEqual(links.map((l) => l.text).slice(0, 3), ['Getting started', 'Install it', 'Install it']);
  // The page says it is UTF-8: non-ASCII headings show as written.
  assert.equal(await page.evaluate(() => document.characterSet), 'UTF-8');
  assert.equal(links[3].text, 'Über uns');
  assert.equal(await page.locator('h1').last().textContent(), 'Über uns');
  const targets = await page.evaluate((hrefs) => hrefs.map((h) => {
    const el = document.getElementById(decodeURIComponent(h.slice(1)));
    return el ? { tag: el.tagName, text: el.textContent } : null;
  }), links.map((l) => l.href));
  assert.deepEqual(targets, [
    { tag: 'H1', text: 'Getting started' },
    { tag: 'H2', text: 'Install it' },
    { tag: 'H2', text: 'Install it' },
    { tag: 'H1', text: links[3].text },
  ]);
  assert.equal(new Set(links.map((l) => l.href)).size, 4, 'every heading has its own id');
  if (shotDir) {
    await page.goto(`${base}/tour.md`);
    await screenshot(page, 'markdown-page.png', 500);
  }
});

// ---- Large compressed download ----
// A multi-MiB file clicked in a directory page: the browser asks for gzip, the body comes
// compressed (in blocks on the server's worker pool, past 1 MiB), and the saved file has the
// file's bytes.
check('a large download through a click comes compressed and is saved as the file', async (page) => {
  const lines = [];
  for (let i = 0; lines.length < 40_000; i++) lines.push(`10.0.${i % 256}.${i % 7} - - "GET /item/${i} HTTP/1.1" 200 ${i * 37 % 100_000}\n`);
  const text = Buffer.from(lines.join(''));
  const bytes = Buffer.concat([text, randomBytes(3 << 20), text]);
  mkdirSync(path.join(root, 'downloads'));
  writeFileSync(path.join(root, 'downloads', 'archive.zip'), bytes);
  const encodings = [];
  page.on('response', async (r) => {
    if (r.url().endsWith('/archive.zip')) encodings.push((await r.allHeaders())['content-encoding']);
  });
  await page.goto(`${base}/downloads/`);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('pre > a[href="archive.zip"]')]);
  const saved = readFileSync(await download.path());
  assert.ok(saved.equals(bytes), `saved ${saved.length} bytes, not the file's ${bytes.length}`);
  assert.deepEqual(encodings, ['gzip']);
  rmSync(path.join(root, 'downloads'), { recursive: true });
});
// ---- end of the large compressed download ----

let failed = 0;
try {
  await waitForPort(port, server, 10_000);
  const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args });
  for (const { name, fn } of checks) {
    const context = await browser.newContext();
    const page = await context.newPage();
    page.setDefaultTimeout(15_000);
    try {
      await fn(page);
      console.log(`PASS ${name}`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${name}\n  ${e.stack || e}`);
    }
    await context.close();
  }
} catch (e) {
  failed++;
  console.log(`FAIL setup: ${e.stack || e}\nserver log:\n${serverLog}`);
}
console.log(`${checks.length - failed} passed, ${failed} failed`);
cleanup(failed ? 1 : 0);
