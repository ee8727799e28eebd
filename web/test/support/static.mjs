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

// `extra` maps paths to texts served as HTML in addition to the files;
// `host` is the address to listen on.
export function serveDirectory(root, {extra = {}, host = "127.0.0.1"} = {}) {
    const server = http.createServer(async (req, res) => {
        const rel = decodeURIComponent(new URL(req.url, "http://x").pathname);
        if (Object.hasOwn(extra, rel)) {
            res.writeHead(200, {"content-type" : TYPES[".html"]});
            res.end(extra[rel]);
            return;
        }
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
            host,
            () => resolve({
                url : `http://${host}:${server.address().port}`,
                // Keep-alive connections of the browser would hold close() up.
                close : () => new Promise((r) => {
                    server.close(r);
                    server.closeAllConnections();
                }),
            }),
        );
    });
}
