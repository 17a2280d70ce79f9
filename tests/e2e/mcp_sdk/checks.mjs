// What the SDK client scripts share: the host's side of the connection, named checks that
// print each failure, and the end that says how many failed (exit status 1) or that all passed.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

// A client for `<exe> serve-mcp`, not yet connected. What the server writes on standard error
// (`serverStderr()`) and the messages the SDK could not take, or any other transport trouble
// (`clientErrors`), are kept for the checks.
export function hostFor(exe, name) {
  const transport = new StdioClientTransport({ command: exe, args: ["serve-mcp"], env: { ...process.env }, stderr: "pipe" });
  let stderr = "";
  transport.stderr?.on("data", (chunk) => {
    stderr += chunk;
  });
  const client = new Client({ name, version: "1.0.0" });
  const clientErrors = [];
  client.onerror = (error) => clientErrors.push(String(error?.message ?? error));
  return { client, transport, clientErrors, serverStderr: () => stderr };
}
let checks = 0;
let failures = 0;

export function check(name, ok, detail = "") {
  checks += 1;
  if (!ok) {
    failures += 1;
    console.error(`FAIL: ${name}${detail ? `\n  ${detail}` : ""}`);
  }
}

export const show = (value) => JSON.stringify(value);

// Ends the script: "<n> of <m> <what> failed" and status 1, or "all <m> <what> passed".
export function finish(what) {
  if (failures > 0) {
    console.error(`${failures} of ${checks} ${what} failed`);
    process.exit(1);
  }
  console.log(`all ${checks} ${what} passed`);
}
