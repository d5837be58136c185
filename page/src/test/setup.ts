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
