import { describe, it, expect, vi } from "vitest";
import { flushSync } from "svelte";
import NameDialog from "../src/lib/components/common/NameDialog.svelte";
import { settle } from "./fakeHost";
import { show, target } from "./viewTestbed";

describe("NameDialog", () => {
  it("cannot submit blanks; Enter submits the trimmed name then closes; a failure keeps it open", async () => {
    const submitted: string[] = [];
    let closed = 0;
    let fail = true;
    show(NameDialog, {
      title: "スマートフィルタとして保存",
      placeholder: "フィルタ名",
      onsubmit: async (name: string) => {
        submitted.push(name);
        if (fail) throw new Error("重複");
      },
        onclose: () => closed++,
    });
    flushSync();
    const input = target.querySelector("input")!;
    const submit = target.querySelector("button.primary") as HTMLButtonElement;
    expect(target.querySelector('[role="dialog"]')!.getAttribute("aria-label")).toBe("スマートフィルタとして保存");
    expect(submit.textContent).toBe("保存");
    input.value = "   ";
    input.dispatchEvent(new Event("input"));
    flushSync();
    expect(submit.disabled).toBe(true);
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await settle();
    expect(submitted).toEqual([]);

    input.value = "  猫 ";
    input.dispatchEvent(new Event("input"));
    flushSync();
    const outer = vi.fn();
    window.addEventListener("keydown", outer);
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await settle();
    expect(submitted).toEqual(["猫"]);
    expect(closed).toBe(0);
    expect(outer).not.toHaveBeenCalled();
    window.removeEventListener("keydown", outer);

    fail = false;
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", isComposing: true, bubbles: true }));
    await settle();
    expect(submitted).toHaveLength(1);
    submit.click();
    await settle();
    expect(submitted).toEqual(["猫", "猫"]);
    expect(closed).toBe(1);
  });
});
