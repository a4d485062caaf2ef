// Opens a report page in Debian's chromium, headless and offline, and checks what a machinist
// sees against what the run of the program says: the marks of the inserted approach moves, their
// counts, lines and statuses, the red warning, and that the page loads nothing from anywhere.
import { existsSync, readdirSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

const statuses = ['proven', 'surface', 'raised', 'unproven'];
const listedLinesKept = 20;
const warningWords = (count) => `削った底が確かめられない接近移動 ${count} 件`;

// Wide enough for the 1200 px plan view and the page's margins.
export const viewport = { width: 1280, height: 1000 };

export function findChromium() {
  const path = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
  if (!existsSync(path)) {
    throw new Error(`no chromium at ${path}: apt-get install chromium (or set CHROMIUM_PATH)`);
  }
  return path;
}

// Without a Japanese font chromium draws the page's texts as boxes and the screenshot shows nothing.
// Looked for as a file: fc-list is in a package the browser does not need.
export function checkJapaneseFont() {
  for (const folder of ['/usr/share/fonts', '/usr/local/share/fonts']) {
    if (!existsSync(folder)) continue;
    if (readdirSync(folder, { recursive: true }).some((name) => /(^|\/)ipag\w*\.tt[fc]$/i.test(name))) return null;
  }
  return 'no IPA Gothic font for the Japanese texts: apt-get install fonts-ipafont-gothic';
}

export async function launchBrowser() {
  return puppeteer.launch({
    executablePath: findChromium(),
    headless: true,
    // CI runs as root, where chromium's sandbox cannot start; containers have a small /dev/shm.
    args: ['--no-sandbox', '--disable-dev-shm-usage', '--disable-gpu', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--lang=ja-JP', '--font-render-hinting=none'],
    defaultViewport: viewport,
    // A report of millions of lines holds tens of thousands of marks: reading them takes a while.
    protocolTimeout: 600000,
  });
}

// Loads the page with every request but the page itself recorded and refused. With enforce false
// the page's own Content-Security-Policy is bypassed and scripts are off, so a reference to
// anything outside the file shows as a request instead of being blocked quietly by the policy,
// and the marks are read as a browser without JavaScript shows them.
async function openPage(browser, htmlPath, enforce) {
  const page = await browser.newPage();
  const url = pathToFileURL(htmlPath).href;
  const requests = [];
  const errors = [];
  await page.setBypassCSP(!enforce);
  await page.setJavaScriptEnabled(enforce);
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    if (request.url() === url && request.isNavigationRequest()) {
      request.continue();
      return;
    }
    requests.push(request.url().slice(0, 200));
    request.abort();
  });
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => errors.push(`script: ${error.message}`));
  if (enforce) {
    await page.evaluateOnNewDocument(() => {
      document.addEventListener('securitypolicyviolation', (event) => {
        (window.__policyViolations ||= []).push(`${event.violatedDirective} ${event.blockedURI}`);
      });
    });
  }
  await page.goto(url, { waitUntil: 'load', timeout: 300000 });
  // Fonts are asked for when text is laid out, after the load event.
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  return { page, requests, errors };
}

// Everything the checks need from the page, read in one go.
function readMarks() {
  const marks = [...document.querySelectorAll('[data-status]')].map((element) => ({
    status: element.getAttribute('data-status'),
    count: element.getAttribute('data-count'),
    line: element.getAttribute('data-line'),
    lines: element.getAttribute('data-lines'),
    inSvg: element.closest('svg') !== null,
  }));
  return marks;
}

function readPage() {
  const policy = [...document.querySelectorAll('meta[http-equiv]')]
    .filter((meta) => meta.getAttribute('http-equiv').toLowerCase() === 'content-security-policy')
    .map((meta) => ({ content: meta.getAttribute('content') || '', inHead: meta.parentElement === document.head }));
  const warning = document.getElementById('unproven-warning');
  let warningFacts = null;
  if (warning) {
    const style = getComputedStyle(warning);
    const rect = warning.getBoundingClientRect();
    warningFacts = {
      text: warning.textContent,
      color: style.color,
      background: style.backgroundColor,
      border: style.borderTopColor,
      visible: rect.width > 0 && rect.height > 0 && style.visibility !== 'hidden',
    };
  }
  const violations = window.__policyViolations || [];
  return { policy, warning: warningFacts, violations };
}

// At the centre of each chosen mark, the element a click would reach. Marks are scrolled into
// the middle of the window first: elementFromPoint sees only what is on the screen.
function topmostAtMarks(indices) {
  const all = document.querySelectorAll('[data-status]');
  return indices.map((index) => {
    const mark = all[index];
    mark.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
    const rect = mark.getBoundingClientRect();
    const x = rect.left + rect.width / 2;
    const y = rect.top + rect.height / 2;
    const hit = document.elementFromPoint(x, y);
    const hitMark = hit ? hit.closest('[data-status]') : null;
    return {
      index,
      size: [rect.width, rect.height],
      hit: hit ? hit.tagName.toLowerCase() + (hit.id ? `#${hit.id}` : '') : 'nothing',
      same: hitMark === mark,
      hitStatus: hitMark ? hitMark.getAttribute('data-status') : null,
    };
  });
}

function parseLines(text) {
  if (text === null) return null;
  const words = text.trim().split(/\s+/);
  return words.every((word) => /^[1-9]\d*$/.test(word)) ? words.map(Number) : [];
}

function sum(marks, status) {
  return marks.filter((mark) => status === undefined || mark.status === status)
    .reduce((total, mark) => total + mark.count, 0);
}

// Each mark well formed: a known status, a count, its first lines ascending, inside the plan view.
function checkMarkForm(raw, fail) {
  const marks = [];
  let reported = 0;
  raw.forEach((mark, index) => {
    const problems = [];
    if (!statuses.includes(mark.status)) problems.push(`data-status="${mark.status}"`);
    const count = /^[1-9]\d*$/.test(mark.count ?? '') ? Number(mark.count) : NaN;
    if (Number.isNaN(count)) problems.push(`data-count="${mark.count}"`);
    if ((mark.line === null) === (mark.lines === null)) problems.push('needs exactly one of data-line and data-lines');
    const lines = parseLines(mark.line ?? mark.lines) ?? [];
    if (lines.length === 0) problems.push(`no line numbers in "${mark.line ?? mark.lines}"`);
    if (mark.line !== null && (lines.length !== 1 || count !== 1)) problems.push('data-line is for one move');
    if (mark.lines !== null && lines.length !== Math.min(count, listedLinesKept)) {
      problems.push(`lists ${lines.length} lines for ${count} moves (the first ${listedLinesKept} expected)`);
    }
    if (lines.some((line, i) => i > 0 && line <= lines[i - 1])) problems.push('lines not ascending');
    if (!mark.inSvg) problems.push('not inside the <svg> plan view');
    if (problems.length > 0 && reported++ < 10) fail(`mark ${index}: ${problems.join('; ')}`);
    marks.push({ status: mark.status, count, lines });
  });
  if (reported > 10) fail(`... and ${reported - 10} more malformed marks`);
  return marks;
}

// Picks the marks whose centre is checked: every raised and unproven one up to the limit, spread
// evenly over the page, and a few of the others.
function marksToProbe(marks, limit) {
  const red = [];
  marks.forEach((mark, index) => {
    if (mark.status === 'raised' || mark.status === 'unproven') red.push(index);
  });
  if (red.length <= limit) return red;
  const step = red.length / limit;
  return Array.from({ length: limit }, (_, i) => red[Math.floor(i * step)]);
}

function isRed(cssColor) {
  const match = /rgba?\((\d+),\s*(\d+),\s*(\d+)(?:,\s*([\d.]+))?\)/.exec(cssColor || '');
  if (!match) return false;
  const [r, g, b] = match.slice(1, 4).map(Number);
  const alpha = match[4] === undefined ? 1 : Number(match[4]);
  return alpha > 0.3 && r >= 128 && r > 1.8 * g && r > 1.8 * b;
}

/**
 * Checks one report page; returns the list of failures (empty when the page holds).
 * expect: {
 *   count               sum of data-count over all marks (the approach moves)
 *   statuses            the statuses this run may write
 *   raisedLines         output lines the console lists as raised: each in a raised mark
 *   provenCount         sum of data-count of the proven marks
 *   raisedCount         sum of data-count of the raised marks
 *   surfaceCount        sum of data-count of the surface marks (-m -z: the assumed ones)
 *   unprovenCount       sum of data-count of the unproven marks
 *   unprovenLines       exactly these lines in unproven marks
 *   insertedLines       Set of the output lines that are inserted moves, read from the .ncd
 *   probeLimit          at most this many raised and unproven marks probed at their centre
 *   sameMarkOnTop       the probed centre must hit that very mark, not only one of its status
 *   screenshot          PNG path, and screenshotMaxHeight to cut a long page
 * }
 */
export async function checkReportPage(browser, htmlPath, expect) {
  const failures = [];
  const fail = (text) => failures.push(text);
  const { page, requests, errors } = await openPage(browser, htmlPath, true);
  try {
    if (expect.screenshot) {
      const height = await page.evaluate(() => document.documentElement.scrollHeight);
      const maxHeight = expect.screenshotMaxHeight ?? Infinity;
      if (height <= maxHeight) {
        await page.screenshot({ path: expect.screenshot, fullPage: true });
      } else {
        await page.screenshot({
          path: expect.screenshot, captureBeyondViewport: true,
          clip: { x: 0, y: 0, width: viewport.width, height: maxHeight },
        });
      }
    }
    const facts = await page.evaluate(readPage);
    const marks = checkMarkForm(await page.evaluate(readMarks), fail);

    if (facts.policy.length !== 1) fail(`${facts.policy.length} Content-Security-Policy meta tags, one expected`);
    for (const policy of facts.policy) {
      if (!/^\s*default-src\s+'none'\s*(;|$)/.test(policy.content)) fail(`policy does not begin with default-src 'none': "${policy.content}"`);
      if (!policy.inHead) fail('the Content-Security-Policy meta tag is not in <head>, where it applies');
    }
    for (const violation of facts.violations) fail(`the page's own policy blocked: ${violation}`);
    for (const error of errors) fail(error);

    const total = sum(marks);
    if (marks.length === 0 && expect.count > 0) fail('no marks: no element with data-status');
    if (total !== expect.count) fail(`marks stand for ${total} approach moves, the run made ${expect.count}`);
    const bad = marks.filter((mark) => !expect.statuses.includes(mark.status));
    if (bad.length > 0) fail(`${bad.length} marks with a status this run cannot write: ${[...new Set(bad.map((m) => m.status))].join(', ')} (allowed: ${expect.statuses.join(', ')})`);

    const statusOfLine = new Map();
    for (const mark of marks) {
      for (const line of mark.lines) {
        if (statusOfLine.has(line)) fail(`output line ${line} in two marks`);
        statusOfLine.set(line, mark.status);
      }
    }
    if (expect.insertedLines) {
      const strays = [...statusOfLine.keys()].filter((line) => !expect.insertedLines.has(line));
      if (strays.length > 0) fail(`marks name lines that are no inserted move in the .ncd: ${strays.slice(0, 10).join(', ')}`);
      // Where no mark stands for more moves than it lists, the marks name every inserted move.
      if (marks.every((mark) => mark.count <= listedLinesKept)) {
        const missing = [...expect.insertedLines].filter((line) => !statusOfLine.has(line));
        if (missing.length > 0) fail(`inserted moves of the .ncd with no mark: lines ${missing.slice(0, 10).join(', ')}`);
      }
    }
    for (const line of expect.raisedLines ?? []) {
      const status = statusOfLine.get(line);
      if (status === undefined) fail(`raised line ${line} of the console is in no mark's data-line or data-lines`);
      else if (status !== 'raised') fail(`raised line ${line} of the console is in a ${status} mark`);
    }
    const countOf = { provenCount: 'proven', surfaceCount: 'surface', raisedCount: 'raised', unprovenCount: 'unproven' };
    for (const [key, status] of Object.entries(countOf)) {
      if (expect[key] !== undefined && sum(marks, status) !== expect[key]) {
        fail(`${status} marks stand for ${sum(marks, status)} moves, ${expect[key]} expected`);
      }
    }
    if (expect.unprovenLines) {
      const lines = [...statusOfLine].filter(([, status]) => status === 'unproven').map(([line]) => line).sort((a, b) => a - b);
      if (lines.join(',') !== expect.unprovenLines.join(',')) fail(`unproven marks on lines ${lines.join(', ') || 'none'}, ${expect.unprovenLines.join(', ')} expected`);
    }

    const unproven = sum(marks, 'unproven');
    if (unproven > 0 && !facts.warning) fail(`${unproven} unproven moves but no #unproven-warning`);
    if (unproven === 0 && facts.warning) fail(`#unproven-warning with no unproven mark: "${facts.warning.text.trim()}"`);
    if (facts.warning) {
      if (!facts.warning.text.includes(warningWords(unproven))) fail(`#unproven-warning says "${facts.warning.text.trim()}", not "${warningWords(unproven)}"`);
      if (!facts.warning.visible) fail('#unproven-warning is not shown');
      if (![facts.warning.color, facts.warning.background, facts.warning.border].some(isRed)) {
        fail(`#unproven-warning is not red: color ${facts.warning.color}, background ${facts.warning.background}`);
      }
    }

    const probes = await page.evaluate(topmostAtMarks, marksToProbe(marks, expect.probeLimit ?? 200));
    let reported = 0;
    for (const probe of probes) {
      const mark = marks[probe.index];
      const where = `${mark.status} mark of line ${mark.lines[0]}`;
      let problem = null;
      if (probe.size[0] === 0 || probe.size[1] === 0) problem = 'has no size on the page';
      else if (probe.hitStatus === null) problem = `is covered at its centre by ${probe.hit}, no mark`;
      else if (probe.hitStatus !== mark.status) problem = `is covered at its centre by a ${probe.hitStatus} mark`;
      else if (expect.sameMarkOnTop && !probe.same) problem = 'is covered at its centre by another mark';
      if (problem && reported++ < 10) fail(`${where} ${problem}`);
    }
    if (reported > 10) fail(`... and ${reported - 10} more covered marks`);
    if (requests.length > 0) fail(`requests beside the page: ${requests.slice(0, 5).join(', ')}`);
    await page.close();

    // The same file with its policy bypassed and scripts off: any reference outside the file
    // now asks the network, and the marks must be there without the script.
    const bare = await openPage(browser, htmlPath, false);
    if (bare.requests.length > 0) fail(`the page refers to things outside itself: ${bare.requests.slice(0, 5).join(', ')}`);
    const bareTotal = await bare.page.evaluate(() => [...document.querySelectorAll('[data-status]')]
      .reduce((total, element) => total + Number(element.getAttribute('data-count')), 0));
    if (bareTotal !== total) fail(`without JavaScript the marks stand for ${bareTotal} moves, with it ${total}`);
    await bare.page.close();
    return { failures, marks: marks.length, moves: total, probed: probes.length };
  } catch (error) {
    if (!page.isClosed()) await page.close();
    throw error;
  }
}
