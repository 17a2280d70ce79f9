// Differential check of the program's URL parser against Node's WHATWG URL. Every input of
// the conformance data (../shared/testdata/whatwg-url/urltestdata.json, with its base) and
// of the URL fuzz corpora (each file an input, then a NUL byte and a base if it has one) is
// read by both; every case where the two disagree is listed, except those whose host needs
// IDNA (a special URL's host with non-ASCII text after percent-decoding, or a label
// starting "xn--"): there libidn2 and Node's own IDNA tables are known to differ.
//   node tests/url_differential/url_differential.mjs build/url_parse [corpus-dir...]
// Prints one line per disagreement and a count; exits 1 when there is any.
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const [parser, ...extraDirs] = process.argv.slice(2);
if (!parser) {
  console.error("usage: url_differential.mjs <url_parse executable> [corpus-dir...]");
  process.exit(2);
}

const cases = [];
const conformance = join(root, "..", "shared", "testdata", "whatwg-url", "urltestdata.json");
if (existsSync(conformance)) {
  for (const test of JSON.parse(readFileSync(conformance, "utf8"))) {
    if (typeof test === "object") cases.push({ input: test.input, base: test.base ?? null, from: "urltestdata" });
  }
} else {
  console.error(`skipping the conformance data: ${conformance} is missing`);
}

function filesUnder(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}
for (const dir of [join(root, "tests", "fuzz", "corpus", "url"), join(root, "tests", "fuzz", "regressions", "url"), ...extraDirs]) {
  for (const file of filesUnder(dir)) {
    // Decoded as the harness decodes it: ill-formed bytes become U+FFFD.
    const text = readFileSync(file).toString("utf8");
    const nul = text.indexOf("\0");
    cases.push(nul < 0 ? { input: text, base: null, from: file } : { input: text.slice(0, nul), base: text.slice(nul + 1), from: file });
  }
}

const special = new Set(["http", "https", "ws", "wss", "ftp", "file"]);
const schemeOf = (text) => /^[a-zA-Z][a-zA-Z0-9+.-]*:/.exec(text)?.[0].slice(0, -1).toLowerCase() ?? null;

// Whether the host the input gives a special URL needs IDNA, read from the text as the
// parser would (leading C0 controls and spaces trimmed, tabs and newlines dropped).
function needsIdna({ input, base }) {
  const text = input.replace(/^[\u0000-\u0020]+/, "").replace(/[\t\n\r]/g, "");
  let scheme = schemeOf(text);
  let rest = text;
  let authority = false;
  if (scheme) {
    rest = text.slice(scheme.length + 1);
    const sameAsBase = base !== null && schemeOf(base) === scheme;
    authority = special.has(scheme) && (!sameAsBase || /^[\\/][\\/]/.test(rest));
  } else {
    scheme = base === null ? null : schemeOf(base);
    authority = /^[\\/][\\/]/.test(rest);
  }
  if (!authority || !special.has(scheme)) return false;
  let host = rest.replace(/^[\\/]+/, "").split(/[\\/?#]/)[0];
  host = host.slice(host.lastIndexOf("@") + 1);
  let decoded;
  try {
    decoded = decodeURIComponent(host);
  } catch {
    decoded = Buffer.from(host.replace(/%([0-9a-fA-F]{2})/g, (_, h) => String.fromCharCode(parseInt(h, 16))), "latin1").toString("utf8");
  }
  return /[^\u0000-\u007f]/.test(decoded) || /(^|\.)xn--/i.test(decoded);
}

const hex = (text) => Buffer.from(text, "utf8").toString("hex");
const stdin = cases.map(({ input, base }) => `${hex(input)} ${base === null ? "-" : hex(base)}`).join("\n") + "\n";
const run = spawnSync(parser, { input: stdin, maxBuffer: 1 << 28 });
if (run.status !== 0) {
  console.error(`${parser} failed: ${run.stderr}`);
  process.exit(2);
}
const ours = run.stdout.toString("utf8").split("\n");

let compared = 0;
let skipped = 0;
const disagreements = [];
cases.forEach((c, i) => {
  if (needsIdna(c)) {
    skipped += 1;
    return;
  }
  compared += 1;
  let node;
  try {
    node = `ok ${new URL(c.input, c.base ?? undefined).href}`;
  } catch {
    node = "failure";
  }
  if (node !== ours[i]) disagreements.push({ ...c, node, ours: ours[i] });
});

for (const d of disagreements) {
  console.log(`${JSON.stringify(d.input)} base ${JSON.stringify(d.base)} (${d.from}): node ${d.node} | ours ${d.ours}`);
}
console.log(`${compared} inputs compared, ${skipped} left out as needing IDNA, ${disagreements.length} disagreements`);
process.exit(disagreements.length === 0 ? 0 : 1);
