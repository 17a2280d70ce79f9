// A host started from the README's configuration, played by the official TypeScript SDK
// client: it starts the configured command with the configured arguments, in the SDK's own
// host environment (the handful of variables it passes on) plus the configuration's "env",
// then initializes, lists the tools and makes one call.
//
//   node readme_host.mjs <configuration file>
//
// Exits 1 when any check fails (each failure is printed), 0 otherwise.
import { readFileSync } from "node:fs";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { check, finish, show } from "./checks.mjs";

const config = JSON.parse(readFileSync(process.argv[2], "utf8"));
const [name, server] = Object.entries(config.mcpServers)[0];
const transport = new StdioClientTransport({ command: server.command, args: server.args, env: server.env,
                                             stderr: "pipe" });
let stderr = "";
transport.stderr?.on("data", (chunk) => {
  stderr += chunk;
});
const client = new Client({ name: `readme-host-${name}`, version: "1.0.0" });

try {
  await client.connect(transport);
  check("initialized", client.getServerVersion()?.name === "kovra-discovery", show(client.getServerVersion()));
  const { tools } = await client.listTools();
  check("six tools", tools.length === 6, show(tools.map((t) => t.name)));
  const status = await client.callTool({ name: "search_status", arguments: {} });
  check("search_status answered", !status.isError && status.structuredContent?.plugin_version === "0.3.0",
        show(status));
} catch (error) {
  check("SDK session", false, String(error?.stack ?? error));
} finally {
  await client.close().catch(() => {});
}
check("server wrote nothing on standard error", stderr === "", show(stderr));
finish("README host checks");
