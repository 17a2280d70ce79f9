// Mozilla Readability on jsdom over the pages named on the command line: for each
// <id>.html.gz, the article's text is written to TEXT_DIR/<id>.txt, its title and text (a
// line each, as a reader is shown them, and as the figures we compare against were
// measured) to TITLED_DIR/<id>.txt, and its wall time in milliseconds to TEXT_DIR/<id>.ms.
// Pages are read as UTF-8, as those figures were.
//   node readability_run.js TEXT_DIR TITLED_DIR PAGE.html.gz...
const fs = require("fs");
const path = require("path");
const zlib = require("zlib");
const { JSDOM, VirtualConsole } = require("jsdom");
const { Readability } = require("@mozilla/readability");

const [textDir, titledDir, ...pages] = process.argv.slice(2);
const quiet = new VirtualConsole();
for (const page of pages) {
  const id = path.basename(page, ".html.gz");
  const html = zlib.gunzipSync(fs.readFileSync(page)).toString("utf8");
  const started = process.hrtime.bigint();
  let text = "";
  let titled = "";
  try {
    const dom = new JSDOM(html, { url: "http://example.com/", virtualConsole: quiet });
    const article = new Readability(dom.window.document).parse();
    if (article) {
      text = article.textContent || "";
      titled = (article.title || "") + "\n" + text;
    }
    dom.window.close();
  } catch (e) {
    text = "";
  }
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  fs.writeFileSync(path.join(textDir, id + ".txt"), text);
  fs.writeFileSync(path.join(titledDir, id + ".txt"), titled);
  fs.writeFileSync(path.join(textDir, id + ".ms"), ms.toFixed(1));
}
