// The page checks on a hand-written page that keeps every rule, and on copies of it with one
// fault each: the good page must pass and every faulty one must fail for its fault. Run before
// the program's pages, so that a chromium or puppeteer update that blinds a check shows as such.
//
//   node harness_self_test.mjs [WORKDIR]
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { checkReportPage, launchBrowser } from './page_checks.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const good = readFileSync(path.join(here, 'fixtures', 'three_features_plain.html'), 'utf8');

// The page is the report of three_features.nc without options: four moves, lines 16 and 21
// unproven.
const expect = {
  count: 4, statuses: ['proven', 'surface', 'unproven'], unprovenCount: 2, unprovenLines: [16, 21],
  insertedLines: new Set([6, 11, 16, 21]), probeLimit: Infinity, sameMarkOnTop: true,
};

const markOf = (line) => new RegExp(`<g data-status="[a-z]+" data-count="1" data-line="${line}">.*?</g>\\n`);
const replace = (from, to) => (html) => {
  const changed = html.replace(from, to);
  if (changed === html) throw new Error(`fixture has no ${from}`);
  return changed;
};
const beforeSvgEnd = (text) => replace('</svg>', `${text}</svg>`);
const policy = /<meta http-equiv="Content-Security-Policy"[^>]*>/;

const faults = [
  { name: 'an image from the network', change: replace('</body>', '<img src="http://192.0.2.1/logo.png"></body>'), says: /outside itself/ },
  { name: 'a style sheet from the network', change: replace('</head>', '<link rel="stylesheet" href="https://192.0.2.1/a.css"></head>'), says: /outside itself/ },
  { name: 'a web font', change: replace('</style>', '@font-face { font-family: W; src: url(http://192.0.2.1/w.woff2); } h1 { font-family: W; }</style>'), says: /outside itself/ },
  { name: 'a script file', change: replace('</body>', '<script src="zoom.js"></script></body>'), says: /outside itself|policy blocked/ },
  { name: 'no policy', change: replace(policy, ''), says: /0 Content-Security-Policy meta tags/ },
  { name: 'a policy that allows everything', change: replace("default-src 'none'", 'default-src *'), says: /default-src 'none'/ },
  { name: 'a policy that blocks the inline style', change: replace(policy, `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'">`), says: /policy blocked.*style|not red/ },
  { name: 'the policy in the body', change: (html) => replace('<body>', `<body>${policy.exec(html)[0]}`)(replace(policy, '')(html)), says: /not in <head>/ },
  { name: 'no warning', change: replace(/<p id="unproven-warning">.*<\/p>\n/, ''), says: /no #unproven-warning/ },
  { name: 'a warning with the wrong count', change: replace('接近移動 2 件', '接近移動 3 件'), says: /#unproven-warning says/ },
  { name: 'a warning that is not red', change: replace('color: #c00000', 'color: #333333'), says: /not red/ },
  { name: 'a hidden warning', change: replace('#unproven-warning {', '#unproven-warning { display: none;'), says: /not shown/ },
  { name: 'a warning without unproven moves', change: replace('data-status="unproven" data-count="1" data-line="16"', 'data-status="surface" data-count="1" data-line="16"'), says: /unproven marks on lines 21/ },
  { name: 'a count too many', change: replace('data-count="1" data-line="21"', 'data-count="2" data-lines="21 22"'), says: /stand for 5 approach moves/ },
  { name: 'a mark on no inserted line', change: replace('data-line="21"', 'data-line="20"'), says: /no inserted move.*20/ },
  { name: 'a line in two marks', change: replace('data-line="11"', 'data-line="6"'), says: /line 6 in two marks/ },
  { name: 'both data-line and data-lines', change: replace('data-line="21"', 'data-line="21" data-lines="21"'), says: /exactly one of data-line/ },
  { name: 'lines not ascending', change: replace('data-count="1" data-line="21"', 'data-count="2" data-lines="21 16"'), says: /not ascending/ },
  { name: 'an unknown status', change: replace('data-status="surface" data-count', 'data-status="safe" data-count'), says: /data-status="safe"/ },
  { name: 'a status the run cannot write', change: replace('data-status="surface" data-count', 'data-status="raised" data-count'), says: /cannot write: raised/ },
  { name: 'a mark outside the plan view', change: (html) => replace('</body>', `${markOf(21).exec(html)[0]}</body>`)(replace(markOf(21), '')(html)), says: /not inside the <svg>/ },
  { name: 'a path drawn over a red mark', change: beforeSvgEnd('<rect x="590" y="770" width="20" height="20" fill="#fff"/>'), says: /line 16 is covered at its centre by rect/ },
  { name: 'a proven mark drawn over a red one', change: beforeSvgEnd('<g data-status="proven" data-count="1" data-line="12"><circle cx="960" cy="780" r="6"/></g>'), says: /line 21 is covered at its centre by a proven mark/ },
  { name: 'a red mark under a red one', change: beforeSvgEnd('<g data-status="unproven" data-count="1" data-line="22"><circle cx="960" cy="780" r="6"/></g>'), says: /line 21 is covered at its centre by another mark/ },
  { name: 'a mark of no size', change: replace('<circle cx="600" cy="780" r="6"/>', '<circle cx="600" cy="780" r="0"/>'), says: /line 16 has no size/ },
  { name: 'a mark only the script draws', change: (html) => replace('</script>', `document.querySelector('svg.plan').insertAdjacentHTML('beforeend', ${JSON.stringify(markOf(21).exec(html)[0])});\n</script>`)(replace(markOf(21), '')(html)), says: /without JavaScript the marks stand for 3/ },
  { name: 'a script that fails', change: replace('</script>', 'undefinedZoom();\n</script>'), says: /script: .*undefinedZoom/ },
  { name: 'a raised line with no mark', expect: { raisedLines: [30] }, says: /raised line 30 .* in no mark/ },
  { name: 'a raised line in an unproven mark', expect: { raisedLines: [16] }, says: /raised line 16 .* in a unproven mark/ },
];

const work = process.argv[2] ? path.resolve(process.argv[2]) : mkdtempSync(path.join(os.tmpdir(), 'report-self-test-'));
mkdirSync(work, { recursive: true });
const browser = await launchBrowser();
let failed = 0;
try {
  const goodPath = path.join(work, 'good.html');
  writeFileSync(goodPath, good);
  const result = await checkReportPage(browser, goodPath, expect);
  if (result.failures.length > 0) {
    ++failed;
    console.log(`FAIL the page that keeps every rule is rejected:\n     ${result.failures.join('\n     ')}`);
  }
  for (const [index, fault] of faults.entries()) {
    const page = path.join(work, `fault_${index}.html`);
    writeFileSync(page, fault.change ? fault.change(good) : good);
    const { failures } = await checkReportPage(browser, page, { ...expect, ...fault.expect });
    if (!failures.some((text) => fault.says.test(text))) {
      ++failed;
      console.log(`FAIL ${fault.name}: not caught as ${fault.says}; the checks said: ${failures.join(' | ') || 'nothing'}`);
    }
  }
} finally {
  await browser.close();
}
console.log(failed === 0 ? `ok   the page checks pass the good page and catch ${faults.length} faults` : `${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
