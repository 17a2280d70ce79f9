// What a real host does with a read-only tool server, played by the official TypeScript
// SDK client over stdio: several calls at once, a call its user stops, progress while a
// call runs, and the SDK's own check of every tool's structured result against the tool's
// output schema. The web search services are fakes that answer after `delay` seconds.
//
//   node host.mjs <exe> <delay seconds> <public page url>
//
// Exits 1 when any check fails (each failure is printed), 0 otherwise.
import { check, finish, hostFor, show } from "./checks.mjs";

const [exe, delayText, pageUrl] = process.argv.slice(2);
const delayMs = Number(delayText) * 1000;

const { client, transport, clientErrors, serverStderr } = hostFor(exe, "kovra-e2e-parallel-host");

const search = (query, options) =>
  client.callTool({ name: "web_search", arguments: { query, max_results: 3 } }, undefined, options);

try {
  await client.connect(transport);

  // Listing the tools also gives the SDK their output schemas, against which it checks
  // every structured result from here on (a mismatch rejects the call).
  const { tools } = await client.listTools();
  for (const tool of tools) {
    check(`${tool.name}: read-only`, tool.annotations?.readOnlyHint === true && tool.annotations?.destructiveHint === false,
          show(tool.annotations));
    check(`${tool.name}: output schema`, tool.outputSchema?.type === "object", show(tool.outputSchema));
    // Lists of types ("type": ["string", "null"]) are refused by some model providers' dialects.
    const typeLists = [];
    JSON.stringify(tool.outputSchema, (key, value) => {
      if (key === "type" && Array.isArray(value)) typeLists.push(value);
      return value;
    });
    check(`${tool.name}: no type lists in the output schema`, typeLists.length === 0, show(typeLists));
  }

  // Three searches at once take about as long as one, not three times as long.
  const started = Date.now();
  const results = await Promise.all(["alpha", "bravo", "charlie"].map((word) => search(`rust async ${word}`)));
  const took = Date.now() - started;
  check("three searches at once overlap", took < 2.5 * delayMs, `${took} ms for three searches of ${delayMs} ms`);
  for (const result of results) {
    check("search result is structured", !result.isError && result.structuredContent?.results?.length > 0, show(result));
  }

  // A call its user stops: the promise rejects, and the server goes on answering at once.
  const controller = new AbortController();
  const stopped = search("zebra quokka", { signal: controller.signal });
  setTimeout(() => controller.abort("user pressed stop"), 400);
  let rejected = false;
  try {
    await stopped;
  } catch {
    rejected = true;
  }
  check("a stopped call rejects", rejected);
  const pinged = Date.now();
  await client.ping();
  check("the server answers at once after a cancel", Date.now() - pinged < delayMs, `${Date.now() - pinged} ms`);

  // Progress while a search runs.
  const updates = [];
  const withProgress = await search("rust async delta", { onprogress: (update) => updates.push(update) });
  check("progressed search answered", !withProgress.isError, show(withProgress));
  check("progress updates arrive", updates.length >= 2, show(updates));
  check("progress increases", updates.every((u, i) => i === 0 || u.progress > updates[i - 1].progress), show(updates));
  check("progress has a total and a message", updates.every((u) => u.total >= u.progress && u.message), show(updates));

  // Structured results of the other tools, checked by the SDK against their schemas.
  const status = await client.callTool({ name: "search_status", arguments: {} });
  check("status structured", status.structuredContent?.plugin_version === "0.3.0", show(status.structuredContent));
  const page = await client.callTool({ name: "web_fetch", arguments: { url: pageUrl } });
  check("page structured", page.structuredContent?.url === pageUrl && page.structuredContent?.start === 0 &&
        page.structuredContent?.truncated === false, show(page.structuredContent));
  const torrents = await client.callTool({ name: "torrent_search",
                                           arguments: { query: "ubuntu", providers: ["nyaa", "archive"] } });
  check("torrents structured", !torrents.isError && torrents.structuredContent?.results?.length > 0,
        show(torrents).slice(0, 400));
  const links = await client.callTool({ name: "torrent_extract", arguments: { url: "magnet:?xt=urn:btih:abc" } });
  check("links structured", show(links.structuredContent) === show({ results: ["magnet:?xt=urn:btih:abc"] }),
        show(links.structuredContent));
  const refused = await client.callTool({ name: "web_fetch", arguments: { url: "http://127.0.0.1/" } });
  check("an error result has no structured content", refused.isError === true && !refused.structuredContent,
        show(refused));
} catch (error) {
  check("SDK session", false, String(error?.stack ?? error));
} finally {
  await client.close().catch(() => {});
}

check("no client errors", clientErrors.length === 0, show(clientErrors));
check("server wrote nothing on standard error", serverStderr() === "", show(serverStderr()));
finish("SDK host checks");
