// Chromium's local network access, shown with the installed browser: pages
// on a public and a private address reach the service on 127.0.0.1 or not,
// and the client library says what it can. The addresses live on an
// interface linked to nothing, in a network namespace made for this test
// alone, so no traffic leaves it. Needs root (unshare); the observations go
// to test/output/lna.json.
import assert from "node:assert/strict";
import {execFileSync} from "node:child_process";
import {mkdirSync, writeFileSync} from "node:fs";
import path from "node:path";
import {test} from "node:test";
import {fileURLToPath} from "node:url";

const HERE = fileURLToPath(new URL(".", import.meta.url));
// A documentation range (public to the browser) and a private one.
const PUBLIC = "203.0.113.7";
const PRIVATE = "10.213.7.1";
const PUBLIC2 = "203.0.113.8";

test("local network access: what Chromium lets a page reach, and what the client reports",
     {skip : process.getuid && process.getuid() !== 0 ? "needs root for its namespace" : false},
     (t) => {
         const script = [
             "ip link set lo up",
             // No dummy interfaces here; a veth pair whose ends stay in this
             // namespace is as unconnected.
             "ip link add cslna0 type veth peer name cslna1",
             `ip addr add ${PUBLIC}/32 dev cslna0`,
             `ip addr add ${PRIVATE}/32 dev cslna0`,
             `ip addr add ${PUBLIC2}/32 dev cslna0`,
             "ip link set cslna0 up",
             "ip link set cslna1 up",
             `exec "${process.execPath}" support/lna-check.mjs ${PUBLIC} ${PRIVATE} ${PUBLIC2}`,
         ].join(" && ");
         const out = execFileSync("unshare", [ "-n", "sh", "-c", script ],
                                  {cwd : HERE, encoding : "utf8", timeout : 240000});
         const results = JSON.parse(out);
         mkdirSync(path.join(HERE, "output"), {recursive : true});
         writeFileSync(path.join(HERE, "output/lna.json"), JSON.stringify(results, null, 2));
         const by = Object.fromEntries(results.map((r) => [r.what, r]));
         for (const r of results)
             t.diagnostic(`${r.what}: connect ${r.connect}, probe ${JSON.stringify(r.probe)}${
                 r.blockedByBrowser ? ", blocked by the browser" : ""}`);

         // Reached: the loopback page, and a public secure page with the permission.
         for (const what of ["loopback page", "public address, secure, permission granted"]) {
             assert.equal(by[what].connect, "ok", what);
             assert.equal(by[what].probe.state, "running", what);
         }
         // Refused by the browser, never by the service: a public http page gets
         // no prompt; a secure one denied, or whose prompt nobody answers (a
         // headless browser dismisses it), neither. The library cannot tell
         // this from a stopped service, but the permission it reports can.
         for (const what of ["public address, http",
                             "public address, secure, permission not answered",
                             "public address, secure, permission denied",
         ]) {
             assert.equal(by[what].connect, "CONNECT_FAILED", what);
             assert.equal(by[what].probe.state, "not reachable", what);
             assert.equal(by[what].probe.permission, "denied", what);
             assert.ok(by[what].blockedByBrowser, what);
         }
         assert.equal(by["public address, http"].secureContext, false);
         // The iframe cases are recorded only: with the permission set through
         // DevTools, a cross-site frame got through with and without the
         // allow attribute, which shows nothing about the attribute itself.
     });
