// Measuring an element while it lives: the callback runs at once and after every size change.

export function observeSize(element: () => HTMLElement | null, onmeasure: (el: HTMLElement) => void): void {
  $effect(() => {
    const el = element();
    if (!el) return;
    onmeasure(el);
    const observer = new ResizeObserver(() => onmeasure(el));
    observer.observe(el);
    return () => observer.disconnect();
  });
}
