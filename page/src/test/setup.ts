import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach } from "vitest";
import { resetFakeBridge } from "./bridgeFake";

beforeEach(() => resetFakeBridge());
afterEach(() => cleanup());
