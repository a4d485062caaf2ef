// The NC programs the browser test converts, and what an output .ncd says about the approach
// moves inserted into it, read without the program's help.
import { closeSync, openSync, readFileSync, writeSync } from 'node:fs';

const fixed = (value) => value.toFixed(3);

// A program of exactly `lines` lines: pockets on a grid, each cut in two passes, in the compact
// writing of the bundled example, shallow and deep pockets in turn. A shallow pocket's first pass
// follows the deeper pass before it: its approach stops at the surface. A deep pocket's first pass
// plunges at a new XY below the shallow pocket's floor: the run without options rapids into uncut
// stock there (unproven) and -s raises it. Each second pass rapids down onto the first pass's
// floor (proven). Many thousands of marks, merged where they crowd, and every status in some run.
// Returns how many pockets, deep and shallow, it holds.
export function writePocketGrid(path, lines) {
  const header = ['%', 'O3001(POCKET GRID IN TWO PASSES)', 'G90G21G17', 'T1M06', 'S3000M03', 'G00Z5.000'];
  const footer = ['G00Z50.000', 'M05', 'M30', '%'];
  const pocketLines = 14;
  const pockets = Math.floor((lines - header.length - footer.length) / pocketLines);
  const spare = lines - header.length - footer.length - pockets * pocketLines;
  const columns = Math.ceil(Math.sqrt(pockets * 4 / 3));
  const file = openSync(path, 'w');
  let chunk = header.join('\n') + '\n';
  for (let i = 0; i < pockets; ++i) {
    const x = 4 * (i % columns);
    const y = 4 * Math.floor(i / columns);
    const [x0, y0, x1, y1] = [fixed(x), fixed(y), fixed(x + 2.5), fixed(y + 2.5)];
    const [first, second] = i % 2 === 0 ? ['-0.500', '-1.000'] : ['-1.500', '-2.000'];
    const square = [`G01X${x1}Y${y0}F300`, `G01X${x1}Y${y1}`, `G01X${x0}Y${y1}`, `G01X${x0}Y${y0}`];
    chunk += [
      `G00X${x0}Y${y0}`, `G01Z${first}F100`, ...square, 'G00Z5.000',
      `G00X${x0}Y${y0}`, `G01Z${second}F100`, ...square, 'G00Z5.000',
    ].join('\n') + '\n';
    if (chunk.length > 1 << 20) {
      writeSync(file, chunk);
      chunk = '';
    }
  }
  // Comment lines fill up to the exact count.
  for (let i = 0; i < spare; ++i) chunk += '(FILL)\n';
  chunk += footer.join('\n') + '\n';
  writeSync(file, chunk);
  closeSync(file);
  const deep = Math.floor(pockets / 2);
  return { pockets, deep, shallow: pockets - deep };
}

function splitLines(text) {
  const lines = text.split('\n');
  if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  return lines.map((line) => (line.endsWith('\r') ? line.slice(0, -1) : line));
}

// The block number as renumbering rewrites it: a line is the same line without it.
const withoutNumber = (line) => line.replace(/^\s*N\d+\s*/i, '');

/**
 * The output lines (numbered from 1, the .ncd's own first line included) that are inserted
 * approach moves. The .ncd is the input with one line in front, block numbers renumbered,
 * retracts blanked and approach moves inserted: walking both, an output line that is neither
 * the next input line (up to its block number) nor that line blanked is an inserted one.
 * Returns { inserted: Set, problem: text or null }.
 */
export function insertedLines(inputPath, outputPath) {
  const input = splitLines(readFileSync(inputPath, 'latin1'));
  const output = splitLines(readFileSync(outputPath, 'latin1'));
  const inserted = new Set();
  let next = 0;
  for (let i = 1; i < output.length; ++i) {
    const line = output[i];
    if (next < input.length && (withoutNumber(line) === withoutNumber(input[next]) || line.trim() === '')) {
      ++next;
    } else {
      inserted.add(i + 1);
    }
  }
  const expected = output.length - 1 - input.length;
  let problem = null;
  if (next !== input.length || inserted.size !== expected) {
    problem = `the .ncd does not read as the input with lines inserted: ${input.length} input lines, ` +
      `${output.length} output lines, ${next} input lines found in it, ${inserted.size} others`;
  }
  return { inserted, problem };
}
