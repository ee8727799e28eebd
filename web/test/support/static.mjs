// A static file server for the demo page, on 127.0.0.1 and a free port.
import {readFile} from "node:fs/promises";
import http from "node:http";
import path from "node:path";

const TYPES = {
    ".html" : "text/html; charset=utf-8",
    ".js" : "text/javascript; charset=utf-8",
    ".mjs" : "text/javascript; charset=utf-8",
    ".css" : "text/css; charset=utf-8",
    ".png" : "image/png",
};

export function serveDirectory(root) {
    const server = http.createServer(async (req, res) => {
        const rel = decodeURIComponent(new URL(req.url, "http://x").pathname);
        const file = path.resolve(root, "." + rel);
        if (!file.startsWith(path.resolve(root) + path.sep)) {
            res.writeHead(403).end();
            return;
        }
        try {
            const body = await readFile(file);
            res.writeHead(
                200, {"content-type" : TYPES[path.extname(file)] || "application/octet-stream"});
            res.end(body);
        } catch {
            res.writeHead(404).end("not found");
        }
    });
    return new Promise((resolve) => {
        server.listen(
            0,
            "127.0.0.1",
            () => resolve({
                url : `http://127.0.0.1:${server.address().port}`,
                close : () => new Promise((r) => server.close(r))
            }),
        );
    });
}
