// Browser tests of the page against the test host.
//   node run.mjs <palimar-uihost> <artifact-dir> [suite file...]
// Each suite file (suites/*.e2e.mjs by default) runs on its own HOME, host and browser.
// Exit 0 when all pass, 1 on a failure, 77 when the host serves no page (skipped).
import { mkdirSync, readdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { NoPage, withSession } from "./harness.mjs";

const [hostBinary, artifacts, ...given] = process.argv.slice(2);
mkdirSync(artifacts, { recursive: true });
const suiteDir = new URL("./suites/", import.meta.url).pathname;
const suites = given.length
  ? given.map((f) => resolve(f))
  : readdirSync(suiteDir)
      .filter((f) => f.endsWith(".e2e.mjs"))
      .sort()
      .map((f) => join(suiteDir, f));

const failed = [];
for (const suite of suites) {
  const { default: run, hostArgs } = await import(pathToFileURL(suite).href);
  try {
    // A suite may start servers of its own before the host and name them to it.
    const args = hostArgs ? await hostArgs() : [];
    const failures = await withSession(
      hostBinary,
      artifacts,
      async (session) => {
        await run(session);
        return session.failures;
      },
      args,
    );
    failed.push(...failures);
  } catch (e) {
    if (e instanceof NoPage) {
      console.log("SKIP: the test host serves no page");
      process.exit(77);
    }
    failed.push(suite);
    console.log(`FAIL ${suite}: ${e.stack ?? e}`);
  }
}
process.exit(failed.length ? 1 : 0);
