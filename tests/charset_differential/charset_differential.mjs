// Differential check of the program's character-set decoder against text-encoding, a
// pure-JavaScript implementation of the Encoding standard with its own index tables (Node's
// own TextDecoder is ICU underneath, the library the program's decoder is built on, so it
// is no independent judge). Every label both sides know, and for every encoding: each
// single byte, each pair of a lead byte and a trail byte in the double-byte encodings,
// seeded random byte strings, and the decoder's fuzz corpus.
//   node tests/charset_differential/charset_differential.mjs build/charset_decode <node_modules dir>
// Prints each disagreement that no rule below explains, then how many each rule explains;
// exits 1 when one is unexplained.
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const [decoder, modules] = process.argv.slice(2);
const require = createRequire(join(modules, "noop.js"));
const { TextDecoder } = require("text-encoding");

function run(lines) {
  const answer = spawnSync(decoder, [], { input: lines.join("\n") + "\n", maxBuffer: 1 << 30, encoding: "utf8" });
  if (answer.status !== 0) throw new Error(`${decoder} failed: ${answer.stderr}`);
  return answer.stdout.split("\n").slice(0, lines.length);
}

const hex = (bytes) => Buffer.from(bytes).toString("hex");
const labels = run(["labels"])[0].trim().split(" ");

// What a differing case may be explained by. Each rule names the documented difference.
const explained = new Map();
const count = (name) => explained.set(name, (explained.get(name) ?? 0) + 1);
const fromHex = (text) => Buffer.from(text, "hex").toString("utf8");
// After a lead byte whose pair has no character, the standard's decoders read the byte
// again exactly when it is ASCII; text-encoding 0.7.0 was written before that was made
// one rule, and reads again what could not be a trail (EUC-KR, Big5: an ASCII byte only
// when it is out of the trail range; EUC-JP: any byte out of it). The texts then differ
// only in how many replacement characters stand together, and in an ASCII character
// after them that only ours has (the byte read again).
function recoveredAlike(mine, theirs) {
  const a = [...mine];
  const b = [...theirs];
  const memo = new Map();
  const R = "\uFFFD";
  const match = (i, j) => {
    const key = i * 1000 + j;
    if (memo.has(key)) return memo.get(key);
    let result = i === a.length && j === b.length;
    if (!result && i < a.length && j < b.length && a[i] === b[j]) result = match(i + 1, j + 1);
    // Ours read again the ASCII byte after a failed lead.
    if (!result && i > 0 && a[i - 1] === R && i < a.length && a[i] < "\u0080") result = match(i + 1, j);
    // One side gave one more replacement character beside another.
    if (!result && j > 0 && b[j - 1] === R && b[j] === R) result = match(i, j + 1);
    if (!result && i > 0 && a[i - 1] === R && a[i] === R) result = match(i + 1, j);
    memo.set(key, result);
    return result;
  };
  return match(0, 0);
}
// EUC-JP's old rule also reads a non-ASCII byte again, which can then start a character of
// its own: the texts agree up to the first failed lead, and differ after it.
function alikeUpToFirstError(mine, theirs) {
  const at = mine.indexOf("\uFFFD");
  return at >= 0 && theirs.startsWith(mine.slice(0, at + 1));
}
// Pairs for which ICU's Big5-HKSCS table (HKSCS before 2008: private-use characters, or
// nothing) lacks the character the standard's index gives; found by the pair cases, then
// explaining the longer strings that hold one.
const big5Missing = new Set();
const rules = [
  {
    name: "the standard reads again exactly an ASCII byte after a failed lead (EUC-KR, EUC-JP, Big5)",
    explains: (c, mine, theirs) =>
      ["euc-kr", "euc-jp", "big5"].includes(c.name) && recoveredAlike(fromHex(mine), fromHex(theirs)),
  },
  {
    name: "EUC-JP: text-encoding reads again a non-ASCII byte after a failed lead; alike up to there",
    explains: (c, mine, theirs) => c.name === "euc-jp" && alikeUpToFirstError(fromHex(mine), fromHex(theirs)),
  },
  {
    name: "ICU's Big5-HKSCS table lacks characters of the standard's index",
    explains: (c, mine, theirs) => {
      if (c.name !== "big5") return false;
      if (c.bytes.length === 2 && fromHex(mine).startsWith("\uFFFD") && !fromHex(theirs).startsWith("\uFFFD")) {
        big5Missing.add(hex(c.bytes));
        return true;
      }
      return [...big5Missing].some((pair) => hex(c.bytes).includes(pair));
    },
  },
  {
    name: "GB18030 0xA3A0: ICU gives U+E5E5 as GB18030 and the standard's current index do; text-encoding's 2018 table U+3000",
    explains: (c, mine, theirs) =>
      (c.name === "gbk" || c.name === "gb18030") && hex(c.bytes).includes("a3a0") &&
      fromHex(mine).replaceAll("\uE5E5", "\u3000") === fromHex(theirs),
  },
];
// Labels text-encoding 0.7.0 does not know: those the standard gained after it was
// written, and the replacement encoding's, for which a TextDecoder is never made.
const newerLabels = new Set(["unicode11utf8", "unicode20utf8", "x-unicode20utf8", "unicodefffe", "csunicode",
                             "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff"]);

// Labels: the same encoding on both sides, and the standard's labels all known here.
const failures = [];
const encodings = new Map();  // name -> a label of it
const named = run(labels.map((label) => `${label} `));
labels.forEach((label, i) => {
  const ours = named[i].split(" ")[0];
  let theirs = null;
  try { theirs = new TextDecoder(label).encoding.toLowerCase(); } catch { theirs = "unknown"; }
  if (ours !== theirs) {
    if (theirs === "unknown" && (newerLabels.has(label) || ours === "replacement")) {
      count("labels the standard gained after text-encoding 0.7.0, and the replacement encoding's");
    } else {
      failures.push(`label ${label}: ours ${ours}, standard ${theirs}`);
    }
  }
  if (theirs !== "unknown" && !encodings.has(ours)) encodings.set(ours, label);
});

let seed = 7;
const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
const doubleByte = new Set(["shift_jis", "euc-jp", "euc-kr", "big5", "gbk", "gb18030"]);
const corpus = join(root, "tests", "fuzz", "corpus", "charset");
const corpusInputs = existsSync(corpus) ? readdirSync(corpus).map((f) => readFileSync(join(corpus, f)).subarray(2)) : [];

const cases = [];
for (const [name, label] of encodings) {
  if (name === "replacement") continue;  // text-encoding refuses to construct it; both give U+FFFD
  for (let b = 0; b < 256; ++b) cases.push({ name, label, bytes: [b] });
  if (doubleByte.has(name)) {
    for (let lead = 0x81; lead <= 0xfe; ++lead) {
      for (let trail = 0x30; trail <= 0xfe; ++trail) cases.push({ name, label, bytes: [lead, trail] });
    }
  }
  for (let i = 0; i < 400; ++i) {
    const length = 1 + Math.floor(random() * 24);
    cases.push({ name, label, bytes: Array.from({ length }, () => Math.floor(random() * 256)) });
  }
  for (const input of corpusInputs) cases.push({ name, label, bytes: [...input] });
}
const ours = run(cases.map((c) => `${c.label} ${hex(c.bytes)}`));
// text-encoding looks ISO-8859-8-I's table up under its own name and has none; the standard
// decodes it with ISO-8859-8's table, so that one judges it.
const judgeLabel = (c) => (c.name === "iso-8859-8-i" ? "iso-8859-8" : c.label);
let compared = 0;
cases.forEach((c, i) => {
  const theirs = hex(Buffer.from(new TextDecoder(judgeLabel(c)).decode(Uint8Array.from(c.bytes)), "utf8"));
  const mine = ours[i].split(" ")[1] ?? "";
  ++compared;
  if (mine === theirs) return;
  const rule = rules.find((r) => r.explains(c, mine, theirs));
  if (rule) return count(rule.name);
  failures.push(`${c.name} ${hex(c.bytes)}: ours ${mine}, standard ${theirs}`);
});

for (const failure of failures.slice(0, 100)) console.log(failure);
console.log(`${compared} byte strings in ${encodings.size} encodings, ${labels.length} labels compared`);
for (const [name, count] of explained) console.log(`explained (${count}): ${name}`);
if (failures.length) {
  console.log(`${failures.length} unexplained disagreements`);
  process.exit(1);
}
