// Runs the built program on one file with -r, as CI does: no stdin, -c so it waits for no key,
// and reads what its console says of the file.
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';

const mark = '済';

export const outputNames = (inputFile) => {
  const base = path.basename(inputFile).replace(/\.[^.]*$/, '');
  return { base, ncd: `${base}${mark}.ncd`, html: `${base}${mark}.html` };
};

/**
 * The console's lines of one converted file:
 *   approach  the approach moves (the first number after 接近移動), or null without -s and -m
 *   raised    -s: how many were raised to Z0.25; raisedLines the output lines it lists
 *   assumed   -m -z: how many assume the top of the work at Z0
 *   report    the report's file name
 */
export function parseConsole(text) {
  const lines = text.split(/\r?\n/);
  const facts = { approach: null, raised: null, raisedLines: [], raisedListCut: false, assumed: null, report: null };
  lines.forEach((line, i) => {
    const approach = /接近移動\s*(\d+)\s*件/.exec(line);
    if (approach && facts.approach === null) {
      facts.approach = Number(approach[1]);
      const raised = /に上げたもの\s*(\d+)\s*件/.exec(line);
      if (raised) {
        facts.raised = Number(raised[1]);
        // The raised lines follow on the next line: "  上げた行: 16, 21" and ", ..." past twenty.
        if (facts.raised > 0 && i + 1 < lines.length) {
          const list = lines[i + 1].replace(/^[^:：]*[:：]/, '');
          facts.raisedLines = (list.match(/\d+/g) || []).map(Number);
          facts.raisedListCut = list.includes('...');
        }
      }
    }
    const assumed = /仮定したもの\s*(\d+)\s*件/.exec(line);
    if (assumed) facts.assumed = Number(assumed[1]);
    const report = /^\s*レポート\s+(.+?)\s*$/.exec(line);
    if (report) facts.report = report[1];
  });
  return facts;
}

// folder: a folder holding the input alone. args: the program's arguments, with "FILE" where the
// input's name goes. Returns the console's facts, the paths written and the problems of the run.
export function runProgram(program, folder, inputFile, args) {
  const names = outputNames(inputFile);
  const argv = args.map((arg) => (arg === 'FILE' ? path.basename(inputFile) : arg));
  const started = process.hrtime.bigint();
  const run = spawnSync(program, argv, {
    cwd: folder, stdio: ['ignore', 'pipe', 'pipe'], encoding: 'utf8',
    maxBuffer: 64 << 20, timeout: 600000,
  });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const problems = [];
  const stdout = run.stdout || '';
  if (run.error) problems.push(`could not run ${program}: ${run.error.message}`);
  else if (run.status !== 0) problems.push(`exit status ${run.status ?? run.signal}`);
  const facts = parseConsole(stdout);
  const ncd = path.join(folder, names.ncd);
  const html = path.join(folder, names.html);
  if (!existsSync(ncd)) problems.push(`no ${names.ncd} written`);
  if (!existsSync(html)) problems.push(`no ${names.html} written`);
  if (facts.report !== names.html) problems.push(`console gives the report as ${facts.report === null ? 'nothing' : `"${facts.report}"`}, "${names.html}" expected`);
  if (facts.raised !== null && facts.raisedLines.length !== Math.min(facts.raised, 20)) {
    problems.push(`console lists ${facts.raisedLines.length} raised lines for ${facts.raised} raised`);
  }
  // The report is written to a temporary file and renamed: nothing of it may stay behind. The
  // folder holds this input alone.
  const strays = readdirSync(folder).filter((name) => ![path.basename(inputFile), names.ncd, names.html].includes(name));
  if (strays.length > 0) problems.push(`left beside the output: ${strays.join(', ')}`);
  return { facts, ncd, html, problems, seconds, stdout, command: [program, ...argv].join(' ') };
}
