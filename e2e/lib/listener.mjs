// A bare HTTP listener run inside a test namespace: it answers every
// request with {"ok":true} and prints each as one JSON line
// {method, path, body} on standard output, so a test can see what a device
// sent to an address it controls.
//   node listener.mjs PORT
import { createServer } from "node:http";

const port = Number(process.argv[2]);
createServer((req, res) => {
  let body = "";
  req.setEncoding("utf8");
  req.on("data", (c) => (body += c));
  req.on("end", () => {
    process.stdout.write(JSON.stringify({ method: req.method, path: req.url, body }) + "\n");
    res.writeHead(200, { "content-type": "application/json" });
    res.end('{"ok":true}');
  });
}).listen(port, "0.0.0.0", () => process.stdout.write(JSON.stringify({ listening: port }) + "\n"));
