import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach, beforeEach } from "vitest";
import { resetFakeBridge } from "./bridgeFake";

configure({ asyncUtilTimeout: 10_000 });

beforeEach(() => resetFakeBridge());
afterEach(() => cleanup());
