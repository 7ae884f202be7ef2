// Stands in for the two video sites over HTTPS inside the test's namespace:
// pages with and without metadata, a short link, redirects towards this
// machine's networks, a 50 MiB page and a cover picture. Prints "ready" and
// then one JSON line per request and per page that ended early.
//
//   node link-previews.server.mjs '{"key":..., "cert":..., "cover":..., "lanHost":..., "loopHost":...}'

import { createServer } from "node:https";
import { readFileSync } from "node:fs";

const cfg = JSON.parse(process.argv[2]);
const MiB = 1024 * 1024;
const HUGE_BYTES = 50 * MiB;

const videoPage = `<!doctype html><html><head>
<meta property="og:title" content="Lanterns over the river">
<meta property="og:image" content="//i0.hdslb.com/bfs/archive/cover.png">
<script type="application/ld+json">{"@context":"https://schema.org","@type":"VideoObject",
"name":"Lanterns over the river","author":{"@type":"Person","name":"Harbour Films"},"duration":"PT3M25S"}</script>
</head><body><p>video</p></body></html>`;

const douyinPage = `<!doctype html><html><head>
<script type="application/ld+json">[{"@type":"WebPage"},{"@type":"VideoObject","name":"Noodles at dawn",
"author":"Morning Kitchen","duration":"PT45S"}]</script></head><body></body></html>`;

const plainPage = "<!doctype html><html><head><title>Just a page</title></head><body>nothing to see</body></html>";

const redirect = (res, to) => {
  res.writeHead(302, { location: to });
  res.end();
};

// 50 MiB of page: metadata first, then filler, written as the reader takes it.
function hugePage(req, res) {
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  res.write(`<!doctype html><html><head><meta property="og:title" content="A very long page"></head><body>`);
  const filler = Buffer.alloc(64 * 1024, "<p>filler</p>\n");
  let sent = 0;
  const pump = () => {
    while (sent < HUGE_BYTES) {
      sent += filler.length;
      if (!res.write(filler)) return res.once("drain", pump);
    }
    res.end("</body></html>");
  };
  res.on("close", () => {
    if (!res.writableFinished) console.log(JSON.stringify({ event: "cut", path: req.url }));
  });
  pump();
}

const routes = {
  "www.bilibili.com": {
    "/video/BV1demo": (req, res) => res.writeHead(200, { "content-type": "text/html" }).end(videoPage),
    "/video/plain": (req, res) => res.writeHead(200, { "content-type": "text/html" }).end(plainPage),
    "/video/huge": hugePage,
    "/video/to-lan": (req, res) => redirect(res, `https://${cfg.lanHost}/video/reached-lan`),
    "/video/to-loop": (req, res) => redirect(res, `https://${cfg.loopHost}/video/reached-loop`),
    "/video/to-literal": (req, res) => redirect(res, "https://127.0.0.1/video/reached-literal"),
    "/video/to-plain-http": (req, res) => redirect(res, "http://www.bilibili.com/video/BV1demo"),
  },
  "b23.tv": { "/demo": (req, res) => redirect(res, "https://www.bilibili.com/video/BV1demo") },
  "www.douyin.com": {
    "/video/7": (req, res) => res.writeHead(200, { "content-type": "text/html" }).end(douyinPage),
  },
  "i0.hdslb.com": {
    "/bfs/archive/cover.png": (req, res) => res.writeHead(200, { "content-type": "image/png" }).end(readFileSync(cfg.cover)),
  },
};

const server = createServer({ key: readFileSync(cfg.key), cert: readFileSync(cfg.cert) }, (req, res) => {
  const host = String(req.headers.host ?? "").replace(/:443$/, "");
  console.log(JSON.stringify({ event: "request", host, path: req.url }));
  const route = routes[host]?.[req.url];
  if (route) route(req, res);
  else res.writeHead(404).end();
});
server.listen(443, "0.0.0.0", () => console.log("ready"));
process.on("SIGTERM", () => server.close(() => process.exit(0)));
