import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { PageHeader } from "./PageHeader";

describe("PageHeader", () => {
  it("draws the title as the page's heading in a drag region, and nothing else when only it is given", () => {
    const { container } = render(<PageHeader title="Images" />);
    const heading = screen.getByRole("heading", { level: 1, name: "Images" });
    expect(container.firstElementChild).toHaveClass("drag-region");
    expect(heading.nextElementSibling).toBeNull();
    expect(container.querySelector(".no-drag")).toBeNull();
  });

  it.each([
    ["absent", undefined, false],
    ["empty", "", false],
    ["given", "3 images", true],
  ])("subtitle %s", (_name, subtitle, shown) => {
    render(<PageHeader title="Images" subtitle={subtitle} />);
    const next = screen.getByRole("heading").nextElementSibling;
    if (shown) expect(next).toHaveTextContent("3 images");
    else expect(next).toBeNull();
  });

  it("puts the actions in an element that is not a drag area", () => {
    render(<PageHeader title="Images" actions={<button type="button">Refresh</button>} />);
    expect(screen.getByRole("button", { name: "Refresh" }).parentElement).toHaveClass("no-drag");
  });
});
