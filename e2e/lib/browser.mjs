// Page helpers for the browser tests.

// Navigates and answers the main document's response. Chromium turns an
// error status with an empty body into a failed navigation; the response
// still arrived, and that is what the tests look at.
export async function navigate(page, url) {
  const response = page.waitForResponse((r) => r.request().isNavigationRequest() && r.url() === url);
  await page.goto(url).catch((err) => {
    if (String(err).includes("ERR_HTTP_RESPONSE_CODE_FAILURE")) return;
    response.catch(() => {});
    throw err;
  });
  return response;
}

// Tries a bridge connection from `page` to `url`; answers whether it opened.
export async function bridgeOpens(page, url) {
  return page.evaluate(
    (u) =>
      new Promise((done) => {
        const ws = new WebSocket(u);
        ws.onopen = () => {
          ws.close();
          done(true);
        };
        ws.onclose = () => done(false);
      }),
    url,
  );
}
