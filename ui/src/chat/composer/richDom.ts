// The DOM work of the rich input: inserting at the caret, pasted HTML as
// nodes, pasted pictures and the picture items with their remove button.

// The input takes the focus; without a selection inside it the caret goes to
// its end; the node replaces the selection and the caret lands after it.
export function insertAtCaret(el: HTMLElement, node: Node) {
  el.focus();
  const sel = window.getSelection();
  let range: Range;
  if (sel && sel.rangeCount > 0 && el.contains(sel.getRangeAt(0).commonAncestorContainer)) range = sel.getRangeAt(0);
  else {
    range = document.createRange();
    range.selectNodeContents(el);
    range.collapse(false);
  }
  range.deleteContents();
  const last = node.nodeType === Node.DOCUMENT_FRAGMENT_NODE ? node.lastChild : node;
  range.insertNode(node);
  if (last && sel) {
    const after = document.createRange();
    after.setStartAfter(last);
    after.collapse(true);
    sel.removeAllRanges();
    sel.addRange(after);
  }
}

export function htmlFragment(html: string): DocumentFragment {
  const tpl = document.createElement("template");
  tpl.innerHTML = html;
  return tpl.content;
}

export function imageFilesOf(data: DataTransfer): File[] {
  const fromItems = Array.from(data.items ?? [])
    .filter((it) => it.kind === "file" && it.type.startsWith("image/"))
    .map((it) => it.getAsFile())
    .filter((f): f is File => !!f);
  if (fromItems.length) return fromItems;
  return Array.from(data.files ?? []).filter((f) => f.type.startsWith("image/"));
}

// A pasted picture in the rich input, removed by its own button.
export function imageItem(dataUrl: string, labels: { alt: string; remove: string }): HTMLElement {
  const item = document.createElement("span");
  item.className = "composer-image-item";
  item.setAttribute("contenteditable", "false");
  const img = document.createElement("img");
  img.className = "composer-image";
  img.src = dataUrl;
  img.alt = labels.alt;
  img.draggable = false;
  const remove = document.createElement("button");
  remove.type = "button";
  remove.className = "composer-image-remove";
  remove.setAttribute("contenteditable", "false");
  remove.setAttribute("aria-label", labels.remove);
  remove.textContent = "×";
  item.append(img, remove);
  return item;
}
