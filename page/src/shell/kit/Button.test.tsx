import { fireEvent, render, screen } from "@testing-library/react";
import { createRef } from "react";
import { describe, expect, it, vi } from "vitest";
import { Button, buttonVariants } from "./Button";

const base = "rounded-md font-medium transition-colors disabled:opacity-50 disabled:cursor-not-allowed";

describe("Button", () => {
  it("with no properties is a small default button", () => {
    render(<Button>Go</Button>);
    expect(screen.getByRole("button", { name: "Go" }).className).toBe(
      `${base} px-2.5 py-1 text-xs ${buttonVariants.default}`,
    );
  });

  it.each([
    ["default", "bg-vindle-border text-white hover:bg-vindle-border/80 border border-white/5"],
    ["primary", "bg-vindle-accent/20 text-vindle-accent hover:bg-vindle-accent/30 border border-vindle-accent/20"],
    ["danger", "bg-vindle-danger/10 text-vindle-danger hover:bg-vindle-danger/20 border border-vindle-danger/20"],
    ["ghost", "text-vindle-muted hover:text-white hover:bg-vindle-border/50"],
  ] as const)("variant %s, medium, with extra classes last", (variant, classes) => {
    render(
      <Button variant={variant} size="md" className="w-full">
        Go
      </Button>,
    );
    expect(screen.getByRole("button").className).toBe(`${base} px-3 py-1.5 text-sm ${classes} w-full`);
  });

  it("draws any size other than sm at the medium size", () => {
    render(<Button size={"lg" as "md"}>Go</Button>);
    expect(screen.getByRole("button").className).toContain("px-3 py-1.5 text-sm");
  });

  it("passes the element's own properties and the reference through", () => {
    const ref = createRef<HTMLButtonElement>();
    const onClick = vi.fn();
    render(
      <Button ref={ref} title="Refresh" onClick={onClick}>
        Go
      </Button>,
    );
    fireEvent.click(screen.getByTitle("Refresh"));
    expect(onClick).toHaveBeenCalledOnce();
    expect(ref.current).toBe(screen.getByRole("button"));
  });

  it("ignores clicks while disabled", () => {
    const onClick = vi.fn();
    render(
      <Button disabled onClick={onClick}>
        Go
      </Button>,
    );
    const button = screen.getByRole("button");
    fireEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
    expect(button).toBeDisabled();
    expect(button.className).toContain("disabled:opacity-50");
  });
});
