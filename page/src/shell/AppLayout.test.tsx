import { fireEvent } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { answer, startDragging } from "../test/bridgeFake";
import { renderAt } from "../test/render";

vi.mock("./bridge");

describe("the top strip", () => {
  it.each([
    ["the primary button alone", { button: 0, buttons: 1 }, 1],
    ["the secondary button", { button: 2, buttons: 2 }, 0],
    ["the middle button", { button: 1, buttons: 4 }, 0],
    ["the primary button while the secondary is held", { button: 0, buttons: 3 }, 0],
    ["the secondary button while the primary is held", { button: 2, buttons: 3 }, 0],
  ])("a press with %s", (_name, buttons, drags) => {
    answer("docker_ping", new Promise(() => undefined));
    const { container } = renderAt("#/dashboard");
    const strip = container.querySelector("[data-drag-strip]")!;
    expect(strip).toHaveClass("h-6", "shrink-0", "w-full");
    fireEvent.mouseDown(strip, buttons);
    expect(startDragging).toHaveBeenCalledTimes(drags);
  });

  it("is the only place that drags: a press elsewhere does nothing", () => {
    answer("docker_ping", new Promise(() => undefined));
    const { getByRole } = renderAt("#/images");
    fireEvent.mouseDown(getByRole("heading", { name: "Images" }), { button: 0, buttons: 1 });
    expect(startDragging).not.toHaveBeenCalled();
  });
});
