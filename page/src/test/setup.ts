import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { options } from "preact";
import { afterEach, beforeEach } from "vitest";
import { resetFakeBridge } from "./bridgeFake";

configure({ asyncUtilTimeout: 10_000 });

// Preact runs effects after the next frame, with a 100 ms timer as a fallback that calls
// cancelAnimationFrame; a timer still pending when a file's jsdom is torn down then throws. A
// plain task serves here: the effects still run after the render, as in a browser.
options.requestAnimationFrame = (run) => setTimeout(run, 0);

beforeEach(() => resetFakeBridge());
afterEach(() => cleanup());

// jsdom lays nothing out, and a table that draws only the rows in view would draw none in an area
// of no height. Scrolling areas get a window's height; rows still measure 0, so every row of a
// list is drawn here (which rows are drawn is checked in Chromium).
const clientHeight = Object.getOwnPropertyDescriptor(Element.prototype, "clientHeight")!;
Object.defineProperty(HTMLElement.prototype, "clientHeight", {
  configurable: true,
  get(this: Element) {
    return this.classList.contains("overflow-auto") ? 780 : clientHeight.get!.call(this);
  },
});
