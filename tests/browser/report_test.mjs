// The report page in a real browser: the built program writes name済.html beside each output and
// Debian's chromium opens it offline; the page must agree with the console and the .ncd.
//
//   node report_test.mjs PROGRAM WORKDIR [--out DIR] [--lines N] [--only NAME,...]
//     converts the bundled example, three_features.nc and a generated program of N lines
//     (2,000,000 unless told) with -r in several modes and checks each page; a screenshot of each
//     goes to DIR (WORKDIR/screenshots unless told).
//   node report_test.mjs PROGRAM WORKDIR --example-png FILE.png
//     the same for the bundled example converted as the README's quick start does, its whole
//     page saved as FILE.png: the screenshot of the READMEs.
//   node report_test.mjs --page FILE.html --expect-count N [--statuses proven,surface,...]
//       [--raised-lines 16,21] [--unproven N] [--probe-limit N] [--out DIR]
//     checks one page written by hand or by an older run, without the program.
import { copyFileSync, mkdirSync, rmSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { checkJapaneseFont, checkReportPage, launchBrowser } from './page_checks.mjs';
import { insertedLines, writePocketGrid } from './nc_programs.mjs';
import { runProgram } from './program_run.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const allStatuses = ['proven', 'surface', 'raised', 'unproven'];
// Any program's report, however long, opens quickly: under 8 MiB.
const reportBytesLimit = 8 << 20;

function usage(text) {
  console.error(`${text}\nusage: node report_test.mjs PROGRAM WORKDIR [--out DIR] [--lines N] [--only NAMES]\n` +
    '       node report_test.mjs PROGRAM WORKDIR --example-png FILE.png\n' +
    '       node report_test.mjs --page FILE.html --expect-count N [--statuses LIST] ' +
    '[--raised-lines LIST] [--unproven N] [--probe-limit N] [--out DIR]');
  process.exit(2);
}

function parseArgs(argv) {
  const options = { positional: [] };
  for (let i = 0; i < argv.length; ++i) {
    const arg = argv[i];
    if (!arg.startsWith('--')) {
      options.positional.push(arg);
      continue;
    }
    if (i + 1 >= argv.length) usage(`${arg} needs a value`);
    options[arg.slice(2)] = argv[++i];
  }
  return options;
}

const list = (text) => (text ? text.split(',').filter(Boolean) : []);
const number = (text, name) => {
  if (!/^\d+$/.test(text ?? '')) usage(`${name} needs a whole number, not "${text}"`);
  return Number(text);
};

// What each mode may write: -s raises and proves, never leaves a move unproven; -m inserts only
// above floors already cut; -m -z adds the moves that assume the top of the work at Z0.
const statusesOf = (args) => {
  if (args.includes('-m')) return args.includes('-z') ? ['proven', 'surface'] : ['proven'];
  if (args.includes('-s')) return ['proven', 'surface', 'raised'];
  return ['proven', 'surface', 'unproven'];
};

// The cases: each converts one input in its own folder. Options go before and after the file
// name, as a user may give them. `expect` adds what is known of the input beside the console.
function cases(grid) {
  const pocket = path.join(root, 'examples', 'pocket.nc');
  const three = path.join(root, 'tests', 'readme', 'three_features.nc');
  return [
    { name: 'pocket', input: pocket, args: ['-c', '-r', 'FILE'] },
    { name: 'pocket-s', input: pocket, args: ['-c', '-s', 'FILE', '-r'] },
    { name: 'pocket-m-z', input: pocket, args: ['-c', '-m', '-z', '-r', 'FILE'] },
    // Two of its features rapid into uncut stock: B and C, at output lines 16 and 21.
    { name: 'three_features', input: three, args: ['-c', '-r', 'FILE'],
      expect: { unprovenCount: 2, unprovenLines: [16, 21] } },
    { name: 'three_features-s', input: three, args: ['FILE', '-r', '-c', '-s'], expect: { raisedCount: 2 } },
    { name: 'three_features-m', input: three, args: ['-c', '-m', '-r', 'FILE'] },
    // Each second pass is proven, each shallow pocket's first approach stops at the surface and
    // each deep pocket's first one rapids into uncut stock.
    { name: 'grid', args: ['-c', '-r', 'FILE'], large: true,
      expect: { count: 2 * grid.pockets, provenCount: grid.pockets, surfaceCount: grid.shallow, unprovenCount: grid.deep } },
    { name: 'grid-s', args: ['-c', '-s', '-r', 'FILE'], large: true,
      expect: { count: 2 * grid.pockets, provenCount: grid.pockets, surfaceCount: grid.shallow, raisedCount: grid.deep } },
  ];
}

async function runCase(browser, program, work, shots, testCase, generated) {
  const folder = path.join(work, testCase.name);
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  const input = path.join(folder, testCase.input ? path.basename(testCase.input) : 'pocket_grid.nc');
  copyFileSync(testCase.input ?? generated, input);

  const run = runProgram(program, folder, input, testCase.args);
  const failures = [...run.problems];
  if (failures.length > 0) return { failures: [...failures, `console:\n${run.stdout}`], run };
  const bytes = statSync(run.html).size;
  if (bytes >= reportBytesLimit) failures.push(`the report is ${bytes} bytes, past ${reportBytesLimit}`);
  const { inserted, problem } = insertedLines(input, run.ncd);
  if (problem) failures.push(problem);
  // Without -s and -m the console gives no count: the .ncd's inserted lines do.
  const said = run.facts;
  if (said.approach !== null && said.approach !== inserted.size) {
    failures.push(`console: ${said.approach} approach moves, the .ncd has ${inserted.size} inserted lines`);
  }
  const expect = {
    count: said.approach ?? inserted.size,
    statuses: statusesOf(testCase.args),
    raisedLines: said.raisedLines,
    raisedCount: said.raised ?? undefined,
    surfaceCount: said.assumed ?? undefined,
    insertedLines: inserted,
    probeLimit: testCase.large ? 200 : Infinity,
    // Merged marks of neighbouring cells may overlap; among a few far apart none may hide another.
    sameMarkOnTop: !testCase.large,
    screenshot: testCase.png ?? path.join(shots, `${testCase.name}.png`),
    screenshotMaxHeight: testCase.large ? 4000 : undefined,
    ...testCase.expect,
  };
  for (const [key, value] of Object.entries(testCase.expect ?? {})) {
    const fromConsole = { count: said.approach, raisedCount: said.raised, surfaceCount: said.assumed }[key];
    if (fromConsole !== undefined && fromConsole !== null && fromConsole !== value) {
      failures.push(`console gives ${fromConsole} for ${key}, the input has ${value}`);
    }
  }
  const started = Date.now();
  const page = await checkReportPage(browser, run.html, expect);
  return { failures: [...failures, ...page.failures], run, page, pageSeconds: (Date.now() - started) / 1000 };
}

async function testProgram(options) {
  const [program, work] = options.positional.map((p) => path.resolve(p));
  if (!program || !work) usage('give the program and a work folder');
  const lines = options.lines ? number(options.lines, '--lines') : 2000000;
  const shots = path.resolve(options.out ?? path.join(work, 'screenshots'));
  mkdirSync(work, { recursive: true });
  mkdirSync(shots, { recursive: true });
  const only = options['example-png'] ? ['pocket'] : list(options.only);
  const names = cases({}).map((testCase) => testCase.name);
  const unknown = only.filter((name) => !names.includes(name));
  if (unknown.length > 0) usage(`no case ${unknown.join(', ')}; the cases: ${names.join(', ')}`);
  const wanted = (testCase) => only.length === 0 || only.includes(testCase.name);
  const generated = path.join(work, 'pocket_grid.nc');
  const grid = cases({}).some((testCase) => wanted(testCase) && !testCase.input) ? writePocketGrid(generated, lines) : {};
  const chosen = cases(grid).filter(wanted);
  if (options['example-png']) chosen[0].png = path.resolve(options['example-png']);

  const browser = await launchBrowser();
  let failed = 0;
  try {
    for (const testCase of chosen) {
      const result = await runCase(browser, program, work, shots, testCase, generated);
      const label = `${testCase.name} (${result.run.command.replace(program, path.basename(program))})`;
      if (result.failures.length === 0) {
        console.log(`ok   ${label}: ${result.page.moves} approach moves in ${result.page.marks} marks, ` +
          `${result.page.probed} probed; run ${result.run.seconds.toFixed(1)} s, page ${result.pageSeconds.toFixed(1)} s`);
      } else {
        ++failed;
        console.log(`FAIL ${label}`);
        for (const failure of result.failures) console.log(`     ${failure}`);
      }
    }
  } finally {
    await browser.close();
  }
  if (!options['example-png']) console.log(`screenshots in ${shots}`);
  return failed;
}

async function testPage(options) {
  const html = path.resolve(options.page);
  const shots = path.resolve(options.out ?? path.dirname(html));
  mkdirSync(shots, { recursive: true });
  const statuses = options.statuses ? list(options.statuses) : allStatuses;
  const expect = {
    count: number(options['expect-count'], '--expect-count'),
    statuses,
    raisedLines: list(options['raised-lines']).map((line) => number(line, '--raised-lines')),
    unprovenCount: options.unproven === undefined ? undefined : number(options.unproven, '--unproven'),
    probeLimit: options['probe-limit'] ? number(options['probe-limit'], '--probe-limit') : 200,
    sameMarkOnTop: true,
    screenshot: path.join(shots, `${path.basename(html, '.html')}.png`),
  };
  const browser = await launchBrowser();
  try {
    const result = await checkReportPage(browser, html, expect);
    if (result.failures.length === 0) {
      console.log(`ok   ${html}: ${result.moves} approach moves in ${result.marks} marks, ${result.probed} probed`);
      return 0;
    }
    console.log(`FAIL ${html}`);
    for (const failure of result.failures) console.log(`     ${failure}`);
    return 1;
  } finally {
    await browser.close();
  }
}

const options = parseArgs(process.argv.slice(2));
const font = checkJapaneseFont();
if (font) {
  console.error(font);
  process.exit(1);
}
try {
  const failed = options.page ? await testPage(options) : await testProgram(options);
  if (failed > 0) console.log(`${failed} failed`);
  process.exit(failed > 0 ? 1 : 0);
} catch (error) {
  console.error(`browser test stopped: ${error.stack || error.message}`);
  process.exit(1);
}
