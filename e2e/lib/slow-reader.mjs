// A client that stops reading: run inside a test namespace, it sends one GET,
// reads `take` bytes of the answer, then holds the connection without reading
// and prints {"paused": bytes} so a test can watch the far side stand still.
//   node slow-reader.mjs '{"host":"127.0.0.1","port":N,"path":"/…","headers":{…},"take":N}'
import { connect } from "node:net";

const { host = "127.0.0.1", port, path, headers = {}, take } = JSON.parse(process.argv[2]);
const head = [`GET ${path} HTTP/1.1`, ...Object.entries(headers).map(([k, v]) => `${k}: ${v}`), "", ""].join("\r\n");
const socket = connect({ host, port }, () => socket.write(head));
let got = 0;
socket.on("data", (chunk) => {
  got += chunk.length;
  if (got >= take) {
    socket.pause();
    process.stdout.write(JSON.stringify({ paused: got }) + "\n");
  }
});
socket.on("error", () => process.exit(1));
