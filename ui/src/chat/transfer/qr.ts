// The QR code of a share link: error correction M, one module of margin,
// drawn as an SVG picture (its pixel size is the image element's).

import qrcode from "qrcode-generator";

export const QR_PX = 260;
export const QR_MARGIN = 1;

// The text as UTF-8, one byte per character, as the byte mode reads it.
function utf8Binary(text: string): string {
  let out = "";
  for (const b of new TextEncoder().encode(text)) out += String.fromCharCode(b);
  return out;
}

export interface QrPicture {
  modules: number;
  svg: string;
}

export function qrPicture(text: string): QrPicture {
  const code = qrcode(0, "M");
  code.addData(utf8Binary(text), "Byte");
  code.make();
  const n = code.getModuleCount();
  const side = n + 2 * QR_MARGIN;
  let path = "";
  for (let r = 0; r < n; r += 1)
    for (let c = 0; c < n; c += 1) if (code.isDark(r, c)) path += `M${c + QR_MARGIN} ${r + QR_MARGIN}h1v1h-1z`;
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${QR_PX}" height="${QR_PX}" viewBox="0 0 ${side} ${side}" shape-rendering="crispEdges">` +
    `<rect width="${side}" height="${side}" fill="#fff"/><path d="${path}" fill="#000"/></svg>`;
  return { modules: n, svg };
}

export const qrDataUrl = (text: string) => `data:image/svg+xml;charset=utf-8,${encodeURIComponent(qrPicture(text).svg)}`;
