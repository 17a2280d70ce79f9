// Differential check of the program's URL parser against Node's WHATWG URL. Every input of
// the conformance data (../shared/testdata/whatwg-url/urltestdata.json, with its base) and
// of the URL fuzz corpora (each file an input, then a NUL byte and a base if it has one) is
// read by both; every case where the two disagree is listed, except those whose host needs
// IDNA (a special URL's host with non-ASCII text after percent-decoding, or a label
// starting "xn--"): there libidn2 and Node's own IDNA tables are known to differ.
//   node tests/url_differential/url_differential.mjs build/url_parse [corpus-dir...]
// Prints each disagreement that no rule below explains, then how many each rule explains;
// exits 1 when one is unexplained.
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
function hostNeedsIdna({ input, base }) {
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

// A case hinges on IDNA when the input's host does, or the base's host, which a relative
// input keeps.
const needsIdna = ({ input, base }) => hostNeedsIdna({ input, base }) || (base !== null && hostNeedsIdna({ input: base, base: null }));

// Where Node's URL (v20) and the conformance data part ways, ours following the data. Each
// rule names the case of urltestdata.json, or the rule of the standard, that decides it; a
// disagreement is explained when undoing these differences in our answer gives Node's.
const explanations = [
  {
    why: "spaces that end an opaque path before a query or fragment: the last is %20 ('non-special:opaque  ?hi' -> 'non-special:opaque %20?hi')",
    undo: (href) => href.replace(/%20(?=[?#])/g, " "),
  },
  {
    why: "^ in a path is percent-encoded ('foo://host/ !\"$%&\'()*+,-./:;<=>@[\\]^_`{|}~' -> '...%5E...')",
    undo: (href) => href.replaceAll("%5E", "^"),
  },
  {
    why: "an empty query is kept and carried to an empty or fragment-only input ('http://example.org/test?#' -> itself; '' against 'file:///test?test#test' -> 'file:///test?test': the base's query is copied)",
    undo: (href) => href.replace(/\?(?=#|$)/, ""),
  },
  {
    why: "a '..' that ends the input leaves an empty last segment even in an empty path (the path state's double-dot rule; '..' against 'abc://x/y/z/C:/' -> 'abc://x/y/z/')",
    undo: (href) => href.replace(/\/$/, ""),
  },
];
function explain(c) {
  if (c.ours === "failure") {
    // A relative input against a base with an opaque path fails ('i' against 'sc:sd').
    let base = null;
    try {
      base = c.base === null ? null : new URL(c.base);
    } catch {}
    const relative = !/^[a-zA-Z][a-zA-Z0-9+.-]*:/.test(c.input.replace(/^[\u0000-\u0020]+/, ""));
    if (base && relative && !base.pathname.startsWith("/") && !c.input.trimStart().startsWith("#")) {
      return ["a relative input against a base with an opaque path fails ('i' against 'sc:sd' -> failure)"];
    }
    return null;
  }
  // The fewest differences that, undone together, give Node's answer.
  const sets = [...Array(1 << explanations.length).keys()].sort((a, b) => bits(a) - bits(b));
  for (const set of sets) {
    const chosen = explanations.filter((_, i) => set & (1 << i));
    const href = chosen.reduce((text, { undo }) => undo(text), c.ours.slice(3));
    if (set !== 0 && `ok ${href}` === c.node) return chosen.map(({ why }) => why);
  }
  return null;
}
function bits(n) {
  return n.toString(2).replaceAll("0", "").length;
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

const explained = new Map();
let unexplained = 0;
for (const d of disagreements) {
  const reasons = explain(d);
  if (reasons) {
    for (const why of reasons) explained.set(why, (explained.get(why) ?? 0) + 1);
    continue;
  }
  unexplained += 1;
  console.log(`${JSON.stringify(d.input)} base ${JSON.stringify(d.base)} (${d.from}): node ${d.node} | ours ${d.ours}`);
}
for (const [why, count] of explained) console.log(`explained (${count}): ${why}`);
console.log(
  `${compared} inputs compared, ${skipped} left out as needing IDNA, ${disagreements.length} disagreements, ${unexplained} unexplained`,
);
process.exit(unexplained === 0 ? 0 : 1);
