// Measures taken inside the page by the fit tests. Each function is sent to the page as its
// source text (`inPage`), so it must use nothing from this module's scope.

// The controls (`which`) under `scope` that are cut: outside the scope's box, narrower than they
// are when nothing squeezes them (their copy laid out of the flow), or with text wider than their box.
export function cutControls(scope, which) {
  const root = document.querySelector(scope);
  if (!root) return [`no ${scope}`];
  const box = root.getBoundingClientRect();
  const cut = [];
  for (const el of root.querySelectorAll(which)) {
    const r = el.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    const name = `${el.tagName.toLowerCase()} "${el.textContent.trim() || el.placeholder || el.title || el.value}"`;
    if (r.left < box.left - 0.5 || r.right > box.right + 0.5) cut.push(`${name} outside (${r.left}-${r.right} in ${box.left}-${box.right})`);
    if (el.scrollWidth > el.clientWidth) cut.push(`${name} text ${el.scrollWidth} > ${el.clientWidth}`);
    const copy = el.cloneNode(true);
    copy.style.position = "absolute";
    copy.style.visibility = "hidden";
    if (el.tagName === "SELECT") copy.value = el.value;
    el.parentElement.appendChild(copy);
    const natural = copy.getBoundingClientRect().width;
    copy.remove();
    if (r.width < natural - 0.5) cut.push(`${name} squeezed to ${r.width} of ${natural}`);
  }
  return cut;
}

// The elements under `scope` matching `which` whose text runs over more than one line:
// [text, lines] for each. A label broken inside a word shows as two lines or more.
export function brokenLabels(scope, which) {
  const broken = [];
  for (const el of document.querySelectorAll(`${scope} ${which}`)) {
    const range = document.createRange();
    range.selectNodeContents(el);
    const tops = [];
    for (const r of range.getClientRects()) {
      if (r.width > 0 && !tops.some((t) => Math.abs(t - r.top) < 6)) tops.push(r.top);
    }
    if (tops.length > 1) broken.push([el.textContent.trim(), tops.length]);
  }
  return broken;
}

// The list's rows as the user sees them: per row, the room its name has (from the name's start to
// the end of its column), whether a cell spills into the next one, and the tag cell's tooltip.
export function listRows() {
  return [...document.querySelectorAll('[role="listbox"] .row')].map((row) => {
    const cells = [...row.children];
    const name = row.querySelector(".c-name");
    const label = row.querySelector(".c-name .label");
    const overlaps = [];
    cells.forEach((cell, i) => {
      const r = cell.getBoundingClientRect();
      const next = cells[i + 1]?.getBoundingClientRect();
      if (next && r.right > next.left + 0.5) overlaps.push(`${cell.className} over the next cell`);
      const clips = getComputedStyle(cell).overflowX !== "visible";
      for (const inner of cell.querySelectorAll("*")) {
        const ir = inner.getBoundingClientRect();
        if (!clips && (ir.right > r.right + 0.5 || ir.left < r.left - 0.5)) overlaps.push(`${cell.className} spills`);
      }
    });
    return {
      name: label.textContent,
      room: name.getBoundingClientRect().right - label.getBoundingClientRect().left,
      overlaps,
      tags: row.querySelector(".c-tags")?.getAttribute("title") ?? null,
    };
  });
}

// Calls one of the functions above in the page with its arguments.
export function inPage(page, fn, ...args) {
  return page.evaluate(
    (src, a) => new Function(`return (${src})(...${JSON.stringify(a)})`)(),
    fn.toString(),
    args,
  );
}
