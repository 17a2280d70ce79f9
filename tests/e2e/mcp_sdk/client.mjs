// A standard MCP host, played by the official TypeScript SDK client over stdio: it starts
// `<exe> serve-mcp`, lists the tools and calls a few of them.
//
//   node client.mjs <exe> [<public page url> <expected page text>]
//
// Exits 1 when any check fails (each failure is printed), 0 otherwise.
import { check, finish, hostFor, show } from "./checks.mjs";

const [exe, pageUrl, expectedPage] = process.argv.slice(2);
if (!exe) {
  console.error("usage: node client.mjs <exe> [<page url> <expected text>]");
  process.exit(2);
}

const textOf = (result) => (result?.content ?? []).map((c) => c.text).join("");

const { client, transport, clientErrors, serverStderr } = hostFor(exe, "kovra-e2e-host");

try {
  await client.connect(transport);
  check("server info", show(client.getServerVersion()) === show({ name: "kovra-discovery", version: "0.3.0" }),
        show(client.getServerVersion()));
  check("tools capability", client.getServerCapabilities()?.tools !== undefined,
        show(client.getServerCapabilities()));

  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name);
  check("six tools in catalogue order",
        show(names) === show(["web_search", "tor_search", "web_fetch", "torrent_search", "torrent_extract",
                              "search_status"]),
        show(names));
  for (const tool of tools) {
    check(`${tool.name}: inputSchema is an object schema`, tool.inputSchema?.type === "object",
          show(tool.inputSchema));
  }
  const fetchTool = tools.find((t) => t.name === "web_fetch");
  check("web_fetch requires url", show(fetchTool?.inputSchema?.required) === show(["url"]),
        show(fetchTool?.inputSchema));

  const status = await client.callTool({ name: "search_status", arguments: {} });
  check("search_status is no error", !status.isError, show(status));
  let snapshot = {};
  try {
    snapshot = JSON.parse(textOf(status));
  } catch (error) {
    check("search_status text is JSON", false, `${error}: ${textOf(status)}`);
  }
  check("search_status plugin_version", snapshot.plugin_version === "0.3.0", textOf(status));
  check("search_status lists the catalogue", Array.isArray(snapshot.torrent_providers) &&
        snapshot.torrent_providers.length === 10, show(snapshot.torrent_providers));

  const blocked = await client.callTool({ name: "web_fetch", arguments: { url: "http://127.0.0.1/" } });
  check("blocked fetch is an error result", blocked.isError === true, show(blocked));
  check("blocked fetch names the address", textOf(blocked).startsWith("Error: Blocked IP"), textOf(blocked));

  const missing = await client.callTool({ name: "web_search", arguments: { max_results: 3 } });
  check("missing query is an error result", missing.isError === true, show(missing));
  check("missing query text", textOf(missing) === "Error: Missing 'query' parameter", textOf(missing));

  if (pageUrl) {
    const page = await client.callTool({ name: "web_fetch", arguments: { url: pageUrl } });
    check("public page fetch is no error", !page.isError, show(page));
    check("public page text", textOf(page) === expectedPage, `expected ${show(expectedPage)}\n  actual   ${show(textOf(page))}`);
  }
} catch (error) {
  check("SDK session", false, String(error?.stack ?? error));
} finally {
  await client.close().catch(() => {});
}

// The server answers the initialized notification with {"jsonrpc":"2.0","id":null}; a
// client may refuse that line as an unknown message. Anything else is a real problem.
// The SDK's schema refuses it (an id of null, no result), reports it here and carries on.
const isAcknowledgement = (message) => message.includes('"id"') && message.includes("received null");
const acknowledgements = clientErrors.filter(isAcknowledgement);
check("at most the acknowledgement was refused", acknowledgements.length <= 1, show(clientErrors));
check("no other client errors", clientErrors.length === acknowledgements.length, show(clientErrors));
check("server wrote nothing on standard error", serverStderr() === "", show(serverStderr()));

finish("SDK checks");
