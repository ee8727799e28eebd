// Starts the real cardsocket service with the simulated reader preloaded, for
// tests that talk to it over port 17797. The build directory comes from
// CARDSOCKET_BUILD_DIR (default: ../build beside web/).
import {spawn} from "node:child_process";
import {existsSync} from "node:fs";
import net from "node:net";
import path from "node:path";
import {fileURLToPath} from "node:url";

export const WEB_DIR = fileURLToPath(new URL("../../", import.meta.url));
export const REPO_DIR = path.resolve(WEB_DIR, "..");
export const PORT = 17797;
export const URL_WS = `ws://127.0.0.1:${PORT}`;

export function buildDir() {
    return path.resolve(WEB_DIR, process.env.CARDSOCKET_BUILD_DIR || "../build");
}

function portAnswers() {
    return new Promise((resolve) => {
        const socket = net.connect(PORT, "127.0.0.1");
        socket.once("connect", () => {
            socket.destroy();
            resolve(true);
        });
        socket.once("error", () => resolve(false));
    });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Resolves with a handle {stop(), output(), signal(name)} once the port
// takes connections. `env` adds to the service's environment.
export async function startService(
    {deck = path.join(REPO_DIR, "sim/decks/demo.json"), env = {}} = {}) {
    const dir = buildDir();
    const binary = path.join(dir, "app/cardsocket");
    const sim = path.join(dir, "sim/libcardsocket-sim.so");
    for (const f of [binary, sim])
        if (!existsSync(f))
            throw new Error(
                `${f} is missing: build the service first (CARDSOCKET_BUILD_DIR=${dir})`);
    if (await portAnswers())
        throw new Error(`port ${
            PORT} is already taken: run the tests in their own network namespace (test/run.sh)`);
    const child = spawn(binary, [], {
        env : {
            ...process.env,
            LD_PRELOAD : sim,
            CARDSOCKET_SIM_DECK : deck,
            QT_QPA_PLATFORM : "offscreen",
            ASAN_OPTIONS : "verify_asan_link_order=0",
            ...env,
        },
        stdio : [ "ignore", "pipe", "pipe" ],
    });
    let log = "";
    child.stdout.on("data", (d) => (log += d));
    child.stderr.on("data", (d) => (log += d));
    let exited = false;
    const exit = new Promise((resolve) => child.once("exit", () => ((exited = true), resolve())));
    const handle = {
        output : () => log,
        // The simulated reader is pulled out with SIGUSR1, put back with SIGUSR2.
        signal : (name) => child.kill(name),
        async stop() {
            if (exited)
                return;
            child.kill("SIGTERM");
            const t = setTimeout(() => child.kill("SIGKILL"), 3000);
            await exit;
            clearTimeout(t);
        },
    };
    for (let waited = 0; waited < 10000; waited += 50) {
        if (exited)
            throw new Error("the service exited at start:\n" + log);
        if (await portAnswers())
            return handle;
        await sleep(50);
    }
    await handle.stop();
    throw new Error("the service did not listen on port " + PORT + ":\n" + log);
}

// Whether the service offers what a test needs ("cancel", "events"): a test
// of an older service is skipped, with the reason, unless
// CARDSOCKET_EXPECT_EVENTS=1 says the service must have it, where it fails.
export async function requireExtensions(t, client, needed) {
    let info = null;
    try {
        info = await client.serviceInfo();
    } catch (e) {
        info = {extensions : [], error : e.message};
    }
    const missing = needed.filter((x) => !info.extensions.includes(x));
    if (missing.length === 0)
        return info;
    const why = `the service lacks ${missing.join(", ")}${info.error ? ` (${info.error})` : ""}`;
    if (process.env.CARDSOCKET_EXPECT_EVENTS === "1")
        throw new Error(`CARDSOCKET_EXPECT_EVENTS=1 but ${why}`);
    console.log(`# SKIPPED (no service support): ${t.name}: ${why}`);
    t.skip(why);
    return null;
}
