// Mozilla Readability on jsdom over the pages named on the command line: for each
// <id>.html.gz, the article's text is written to OUT_DIR/<id>.txt and its wall time in
// milliseconds to OUT_DIR/<id>.ms. Pages are read as UTF-8, as the figures we compare
// against were.
//   node readability_run.js OUT_DIR PAGE.html.gz...
const fs = require("fs");
const path = require("path");
const zlib = require("zlib");
const { JSDOM, VirtualConsole } = require("jsdom");
const { Readability } = require("@mozilla/readability");

const [outDir, ...pages] = process.argv.slice(2);
const quiet = new VirtualConsole();
for (const page of pages) {
  const id = path.basename(page, ".html.gz");
  const html = zlib.gunzipSync(fs.readFileSync(page)).toString("utf8");
  const started = process.hrtime.bigint();
  let text = "";
  try {
    const dom = new JSDOM(html, { url: "http://example.com/", virtualConsole: quiet });
    const article = new Readability(dom.window.document).parse();
    if (article) text = article.textContent || "";
    dom.window.close();
  } catch (e) {
    text = "";
  }
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  fs.writeFileSync(path.join(outDir, id + ".txt"), text);
  fs.writeFileSync(path.join(outDir, id + ".ms"), ms.toFixed(1));
}
