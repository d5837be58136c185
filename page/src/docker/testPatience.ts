// Whole pages render in these tests; a machine busy with other builds must not turn slowness
// into failures. Imported for its effect by the page tests.
import { configure } from "@testing-library/react";
import { vi } from "vitest";

vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 5_000 });
