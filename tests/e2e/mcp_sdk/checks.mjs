// What the SDK client scripts share: named checks that print each failure, and the end
// that says how many failed (exit status 1) or that all passed.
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
