import { describe, it, expect, beforeEach, afterEach } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import MarkdownView from "../src/lib/components/editor/MarkdownView.svelte";
import { renderMarkdown, webHref } from "../src/lib/markdown";
import { FakeHost, installFakeHost, settle } from "./fakeHost";

describe("renderMarkdown", () => {
  it("renders GitHub-flavoured Markdown with single line breaks", () => {
    const html = renderMarkdown("# 見出し\n一行目\n二行目\n\n~~消す~~\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] 済み");
    expect(html).toContain("<h1>見出し</h1>");
    expect(html).toMatch(/一行目<br>\s*二行目/);
    expect(html).toContain("<del>消す</del>");
    expect(html).toContain("<table>");
    expect(html).toMatch(/<input[^>]*type="checkbox"/);
  });

  it.each([
    ["a script element", "<script>alert(1)</script>x", /<script/i],
    ["an event handler", '<img src="x.png" onerror="alert(1)">', /onerror/i],
    ["an event handler on a link", '<a href="https://a.example" onclick="alert(1)">a</a>', /onclick/i],
    ["a javascript: link", "[click](javascript:alert(1))", /javascript:/i],
    ["a raw javascript: anchor", '<a href="javascript:alert(1)">x</a>', /javascript:/i],
    ["a form", '<form action="https://evil.example"><button>go</button></form>', /<form/i],
    ["a style element", "<style>body{display:none}</style>text", /<style/i],
    ["an iframe", '<iframe src="https://evil.example"></iframe>', /<iframe/i],
  ])("removes %s", (_name, source, forbidden) => {
    expect(renderMarkdown(source)).not.toMatch(forbidden);
  });

  it("keeps images and ordinary links", () => {
    const html = renderMarkdown("![猫](https://img.example/cat.png) [site](https://a.example)");
    expect(html).toContain('src="https://img.example/cat.png"');
    expect(html).toContain('href="https://a.example"');
  });
});

describe("webHref", () => {
  it.each([
    ["https://a.example/x", "https://a.example/x"],
    ["http://a.example", "http://a.example"],
    ["mailto:a@b.example", null],
    ["tel:+81312345678", null],
    ["HTTPS://a.example", null], // as written: the scheme in lower case
    [" https://a.example", null],
    ["https:a.example", null],
    ["#section", null],
    ["other.md", null],
    ["/etc/passwd", null],
    ["file:///etc/passwd", null],
    ["javascript:alert(1)", null],
    [null, null],
  ])("%s → %s", (href, expected) => {
    expect(webHref(href)).toBe(expected);
  });
});

describe("MarkdownView links", () => {
  let h: FakeHost;
  let opened: string[];
  let target: HTMLElement;
  let view: Record<string, any>;

  beforeEach(() => {
    h = installFakeHost();
    opened = [];
    (h.opener as { openUrl: (url: string) => Promise<void> }).openUrl = async (url: string) => {
      opened.push(url);
    };
    target = document.createElement("div");
    document.body.appendChild(target);
    view = mount(MarkdownView, {
      target,
      props: {
        content:
          "[web](https://a.example/p) [mail](mailto:a@b.example) [rel](other.md) [frag](#x) " +
          "**[nested](https://n.example)** [phone](tel:+81312345678)",
      },
    });
    flushSync();
  });

  afterEach(() => {
    unmount(view);
    target.remove();
  });

  function click(el: Element): MouseEvent {
    const ev = new MouseEvent("click", { bubbles: true, cancelable: true });
    el.dispatchEvent(ev);
    return ev;
  }

  it("never lets a click navigate, and hands only web addresses to the system", async () => {
    const links = [...target.querySelectorAll("a")];
    expect(links).toHaveLength(6);
    const events = links.map(click);
    await settle();
    expect(events.every((e) => e.defaultPrevented)).toBe(true);
    expect(opened).toEqual(["https://a.example/p", "https://n.example"]);
  });

  it("a click inside a link's child element counts as a click on the link", async () => {
    const strong = target.querySelector("strong a")!;
    const inner = document.createElement("span");
    inner.textContent = "x";
    strong.appendChild(inner);
    expect(click(inner).defaultPrevented).toBe(true);
    await settle();
    expect(opened).toEqual(["https://n.example"]);
  });

  it("leaves clicks outside links alone", () => {
    expect(click(target.querySelector(".markdown")!).defaultPrevented).toBe(false);
  });
});
