#!/usr/bin/env python3
"""serve-mcp spoken to in raw JSON-RPC, revision by revision, as hosts speak it.

    driver.py EXE REQUEST_LOG

Runs the executable against fake search services that answer every search request after
a delay (WEB_SEARCH_FAKE_DELAY, set by the suite) and checks, for each revision:
  2024-11-05 / no initialize / an unknown version: every line answered, in order, as always;
  2025-03-26, 2025-06-18, 2025-11-25: the version echoed, notifications unanswered, ping,
    annotations and (from 2025-06-18) output schemas and structured results, unknown tools
    as protocol errors, bad arguments as error results naming them, no snake-case twins;
  concurrency in a later session: searches sent together all reach the services before any
    is answered, ping and tools/list are answered while searches run, a cancelled search is
    never answered and sends nothing more, progress comes before the response only;
  2026-07-28: server/discover, tools/list and tools/call with their decoration, -32022 and
    -32602, and two searches at once.
REQUEST_LOG is the fake server's log (one JSON line per request it received).
Prints every failed check and exits 1 when there is one.
"""
import json
import queue
import subprocess
import sys
import threading
import time

EXE, REQUEST_LOG = (sys.argv[1], sys.argv[2]) if __name__ == "__main__" else (None, None)
FAILURES = []


def check(name, ok, detail=""):
    if not ok:
        FAILURES.append(name)
        print(f"FAIL: {name}" + (f"\n  {detail}" if detail else ""), file=sys.stderr)


def logged_requests():
    with open(REQUEST_LOG, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


class Server:
    """One serve-mcp process; every line it writes is queued with the time it arrived."""

    def __init__(self, exe=None):
        self.proc = subprocess.Popen([exe or EXE, "serve-mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put((time.monotonic(), raw.decode("utf-8").rstrip("\n")))
        self.lines.put((time.monotonic(), None))

    def send(self, message):
        text = message if isinstance(message, str) else json.dumps(message)
        self.proc.stdin.write(text.encode("utf-8") + b"\n")
        self.proc.stdin.flush()

    def next(self, timeout=30):
        """The next line written, as (time, text); (time, None) at the end of output."""
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return time.monotonic(), "<nothing within %ss>" % timeout

    def next_json(self, timeout=30):
        _, text = self.next(timeout)
        try:
            return json.loads(text)
        except (TypeError, ValueError):
            return {"unreadable": text}

    def silent_for(self, seconds):
        """Nothing was written for `seconds`."""
        try:
            line = self.lines.get(timeout=seconds)
        except queue.Empty:
            return True, None
        return False, line

    def close(self):
        self.proc.stdin.close()
        rest = []
        while True:
            _, line = self.next(30)
            if line is None or line.startswith("<nothing"):
                break
            rest.append(line)
        status = self.proc.wait(30)
        err = self.proc.stderr.read().decode()
        return status, rest, err


def request(id_, method, params=None, meta=None):
    message = {"jsonrpc": "2.0", "id": id_, "method": method}
    if params is not None or meta is not None:
        message["params"] = dict(params or {})
        if meta is not None:
            message["params"]["_meta"] = meta
    return message


def initialize(version):
    params = {"capabilities": {}, "clientInfo": {"name": "driver", "version": "1"}}
    if version is not None:
        params["protocolVersion"] = version
    return request(0, "initialize", params)


def call(id_, name, arguments, meta=None):
    return request(id_, "tools/call", {"name": name, "arguments": arguments}, meta)


def search(id_, query, meta=None):
    return call(id_, "web_search", {"query": query, "max_results": 3}, meta)


MODERN = "2026-07-28"


def modern_meta(**extra):
    meta = {"io.modelcontextprotocol/protocolVersion": MODERN,
            "io.modelcontextprotocol/clientCapabilities": {},
            "io.modelcontextprotocol/clientInfo": {"name": "driver", "version": "1"}}
    meta.update(extra)
    return meta


LEGACY_INITIALIZE = ('{"jsonrpc":"2.0","id":0,"result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05",'
                     '"serverInfo":{"name":"kovra-discovery","version":"0.3.0"}}}')


def legacy_streams():
    # The host's own dialect: every line answered in order, byte for byte as always, also
    # for an initialize asking an unknown version or none, and for a later initialize.
    for version in ["2024-11-05", "1999-01-01", None]:
        server = Server()
        lines = [json.dumps(initialize(version)), '{"jsonrpc":"2.0","method":"notifications/initialized"}',
                 '{"jsonrpc":"2.0","id":"p","method":"ping"}',
                 json.dumps(initialize("2025-11-25")),
                 '{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5}}',
                 '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"nope"}}']
        for line in lines:
            server.send(line)
        status, out, err = server.close()
        check(f"legacy {version}: answers", out == [
            LEGACY_INITIALIZE,
            '{"jsonrpc":"2.0","id":null}',
            '{"jsonrpc":"2.0","id":"p","error":{"code":-32601,"message":"Method not found: ping"}}',
            LEGACY_INITIALIZE,
            '{"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"Method not found: notifications/cancelled"}}',
            '{"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"Error: Unknown tool: nope","type":"text"}],'
            '"isError":true,"is_error":true}}'], "\n  ".join(out))
        check(f"legacy {version}: exit", status == 0 and err == "", f"{status} {err!r}")


def later_session(version):
    server = Server()
    server.send(initialize(version))
    answer = server.next_json()
    check(f"{version}: initialize echoes the version", answer.get("result", {}).get("protocolVersion") == version,
          answer)
    check(f"{version}: server info", answer["result"].get("serverInfo") ==
          {"name": "kovra-discovery", "version": "0.3.0"}, answer)
    server.send({"jsonrpc": "2.0", "method": "notifications/initialized"})
    server.send({"jsonrpc": "2.0", "method": "notifications/whatever", "params": {}})
    server.send(request(1, "ping"))
    answer = server.next_json()
    check(f"{version}: notifications unanswered, ping answered", answer == {"jsonrpc": "2.0", "id": 1, "result": {}},
          answer)

    server.send(request(2, "tools/list"))
    tools = server.next_json()["result"]["tools"]
    structured = version != "2025-03-26"
    check(f"{version}: six tools", [t["name"] for t in tools] ==
          ["web_search", "tor_search", "web_fetch", "torrent_search", "torrent_extract", "search_status"])
    for tool in tools:
        hints = tool.get("annotations", {})
        check(f"{version}: {tool['name']} read-only hints",
              hints.get("readOnlyHint") is True and hints.get("destructiveHint") is False
              and hints.get("idempotentHint") is True
              and hints.get("openWorldHint") is (tool["name"] != "search_status"), hints)
        check(f"{version}: {tool['name']} title", isinstance(tool.get("title"), str) and tool["title"], tool)
        check(f"{version}: {tool['name']} has only the standard schema key",
              "inputSchema" in tool and "input_schema" not in tool, tool)
        check(f"{version}: {tool['name']} output schema", ("outputSchema" in tool) == structured)
        if structured:
            check(f"{version}: {tool['name']} output schema is an object schema",
                  tool["outputSchema"].get("type") == "object")

    server.send(call(3, "Web_Search", {"query": "q"}))
    answer = server.next_json()
    check(f"{version}: unknown tool is -32602", answer.get("error", {}).get("code") == -32602
          and answer["error"]["message"] == "Unknown tool: Web_Search", answer)
    server.send(call(4, "web_search", {"max_results": 3}))
    answer = server.next_json()
    check(f"{version}: bad arguments are an error result", answer.get("result", {}).get("isError") is True and
          answer["result"]["content"][0]["text"] == "Error: Missing 'query' parameter" and
          "is_error" not in answer["result"], answer)
    server.send(call(6, "web_search", {"query": "q", "max_results": 0}))
    answer = server.next_json()
    check(f"{version}: a value outside the schema is an error naming it", answer.get("result", {}).get("content", [{}])[0]
          .get("text") == "Error: Invalid 'max_results' parameter: expected an integer from 1 to 20", answer)

    server.send(call(5, "search_status", {}))
    answer = server.next_json()["result"]
    snapshot = json.loads(answer["content"][0]["text"])
    check(f"{version}: structured status", (answer.get("structuredContent") == snapshot) if structured
          else "structuredContent" not in answer, answer)
    status, rest, err = server.close()
    check(f"{version}: clean end", status == 0 and rest == [] and err == "", f"{status} {rest} {err!r}")


def engine_requests(query_word):
    return [r for r in logged_requests() if query_word in r.get("target", "")]


def concurrency():
    server = Server()
    server.send(initialize("2025-11-25"))
    server.next_json()

    # Three searches sent together: each reaches the services before any is answered.
    for i, word in enumerate(["alpha", "bravo", "charlie"]):
        server.send(search(10 + i, f"rust async {word}"))
    time.sleep(0.3)
    # ping and tools/list do not wait behind the searches.
    server.send(request(20, "ping"))
    server.send(request(21, "tools/list"))
    first = [server.next_json(), server.next_json()]
    check("ping answered while searches run", {m.get("id") for m in first} == {20, 21}, first)
    seen = {word: len(engine_requests(word)) > 0 for word in ["alpha", "bravo", "charlie"]}
    check("the three searches were all out at once", all(seen.values()), seen)
    answers = [server.next_json(10) for _ in range(3)]
    check("three searches answered", sorted(a.get("id", -1) for a in answers) == [10, 11, 12], answers)
    for a in answers:
        check("search result has results", a.get("result", {}).get("structuredContent", {}).get("results"), a)

    # A cancelled search: no answer ever, nothing more sent to any service, its slot free.
    # The query matches nothing, so without the cancel it would go on to rewritten passes.
    server.send(search(30, "zebra quokka", meta={"progressToken": "t30"}))
    time.sleep(0.4)
    server.send({"jsonrpc": "2.0", "method": "notifications/cancelled",
                 "params": {"requestId": 30, "reason": "user pressed stop"}})
    sent_at_cancel = len(logged_requests())
    server.send(request(31, "ping"))
    # Progress of engines that answered before the cancel was read may come first.
    answer = server.next_json()
    while answer.get("method") == "notifications/progress" and answer["params"]["progressToken"] == "t30":
        answer = server.next_json()
    check("the request after a cancel is answered", answer.get("id") == 31, answer)
    quiet, line = server.silent_for(4)
    check("a cancelled search is never answered", quiet, line)
    check("nothing reaches a service after the cancel", len(logged_requests()) == sent_at_cancel,
          f"{sent_at_cancel} then {len(logged_requests())}")
    # A cancel for an unknown or finished request changes nothing.
    server.send({"jsonrpc": "2.0", "method": "notifications/cancelled", "params": {"requestId": 10}})
    server.send({"jsonrpc": "2.0", "method": "notifications/cancelled", "params": {"requestId": "nobody"}})

    # Progress: one notification per engine that settles, strictly increasing, all before
    # the response.
    server.send(search(40, "rust async delta", meta={"progressToken": 7}))
    progress = []
    while True:
        message = server.next_json(10)
        if message.get("method") == "notifications/progress":
            progress.append(message["params"])
            continue
        check("the search with a token is answered", message.get("id") == 40, message)
        break
    values = [p["progress"] for p in progress]
    check("progress notifications come", len(values) >= 2, progress)
    check("progress strictly increases", all(a < b for a, b in zip(values, values[1:])), values)
    check("progress names its token, total and engine",
          all(p["progressToken"] == 7 and p["total"] >= p["progress"] and p["message"] for p in progress), progress)
    quiet, line = server.silent_for(2)
    check("no progress after the response", quiet, line)
    # Without a token: no progress.
    server.send(search(41, "rust async echo"))
    message = server.next_json(10)
    check("no progress without a token", message.get("id") == 41, message)

    # Input ends while a search runs: it is still answered, then the process exits.
    server.send(search(50, "rust async foxtrot"))
    status, rest, err = server.close()
    check("a search read before the end is answered", [json.loads(r).get("id") for r in rest] == [50], rest)
    check("clean end", status == 0 and err == "", f"{status} {err!r}")


def modern():
    server = Server()
    server.send(request(1, "server/discover", meta=modern_meta()))
    found = server.next_json()["result"]
    check("discover versions", found.get("supportedVersions") ==
          ["2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"], found)
    check("discover capabilities and identity", found.get("capabilities") == {"tools": {}} and
          found.get("_meta", {}).get("io.modelcontextprotocol/serverInfo") ==
          {"name": "kovra-discovery", "version": "0.3.0"}, found)
    check("discover caching and result type", found.get("resultType") == "complete" and found.get("cacheScope") ==
          "public" and isinstance(found.get("ttlMs"), int), found)
    check("discover instructions", "web_fetch" in found.get("instructions", ""), found)

    server.send(request(2, "tools/list", meta=modern_meta()))
    listed = server.next_json()["result"]
    check("modern tools/list", listed.get("resultType") == "complete" and listed.get("cacheScope") == "public" and
          isinstance(listed.get("ttlMs"), int) and len(listed.get("tools", [])) == 6 and
          all("outputSchema" in t and "annotations" in t for t in listed["tools"]), listed)

    server.send(call(3, "search_status", {}, meta=modern_meta()))
    result = server.next_json()["result"]
    check("modern tools/call", result.get("resultType") == "complete" and "structuredContent" in result and
          "io.modelcontextprotocol/serverInfo" in result.get("_meta", {}), result)

    server.send(request(4, "tools/list", meta=modern_meta(**{"io.modelcontextprotocol/protocolVersion": "2031-01-01"})))
    answer = server.next_json()
    check("unsupported version is -32022", answer.get("error", {}).get("code") == -32022 and
          answer["error"].get("data", {}).get("requested") == "2031-01-01" and
          answer["error"]["data"].get("supported", [None])[0] == MODERN, answer)
    meta = modern_meta()
    del meta["io.modelcontextprotocol/clientCapabilities"]
    server.send(request(5, "tools/list", meta=meta))
    answer = server.next_json()
    check("missing capabilities is -32602", answer.get("error", {}).get("code") == -32602, answer)
    server.send(request(6, "server/discover", meta={"io.modelcontextprotocol/clientCapabilities": {}}))
    answer = server.next_json()
    check("discover without a version is -32602", answer.get("error", {}).get("code") == -32602, answer)
    server.send(request(66, "server/discover"))
    answer = server.next_json()
    check("discover with nothing at all still says what is spoken",
          answer.get("result", {}).get("supportedVersions", [None])[0] == MODERN, answer)
    server.send(request(7, "ping", meta=modern_meta()))
    answer = server.next_json()
    check("ping is gone in the modern revision", answer.get("error", {}).get("code") == -32601, answer)

    # Two searches at once; a notification is not answered.
    server.send({"jsonrpc": "2.0", "method": "notifications/initialized", "params": {"_meta": modern_meta()}})
    server.send(search(8, "rust async golf", meta=modern_meta()))
    server.send(search(9, "rust async hotel", meta=modern_meta()))
    time.sleep(0.5)
    check("both modern searches were out at once", engine_requests("golf") and engine_requests("hotel"))
    answers = [server.next_json(10), server.next_json(10)]
    check("both modern searches answered", sorted(a.get("id", -1) for a in answers) == [8, 9] and
          all(a["result"].get("resultType") == "complete" for a in answers), answers)

    # A legacy host's line on the same stream is still answered the host's way.
    server.send('{"jsonrpc":"2.0","id":"p","method":"ping"}')
    _, line = server.next()
    check("legacy line beside modern requests",
          line == '{"jsonrpc":"2.0","id":"p","error":{"code":-32601,"message":"Method not found: ping"}}', line)
    status, rest, err = server.close()
    check("modern: clean end", status == 0 and rest == [] and err == "", f"{status} {rest} {err!r}")


if __name__ == "__main__":
    legacy_streams()
    for version in ["2025-03-26", "2025-06-18", "2025-11-25"]:
        later_session(version)
    concurrency()
    modern()
    if FAILURES:
        print(f"{len(FAILURES)} checks failed", file=sys.stderr)
        sys.exit(1)
    print("revision checks passed")
