import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { Button } from "./Button";
import { DialogFrame } from "./DialogFrame";
import { EmptyBlock, ErrorBlock, LoadingBlock } from "./blocks";
import { RemoveConfirm, useRemoveMark } from "./RemoveConfirm";
import { StatusDot } from "./StatusDot";

function DialogOwner() {
  const [open, setOpen] = useState(true);
  return (
    <DialogFrame
      open={open}
      title="Settings"
      width={520}
      footer={
        <Button variant="ghost" onClick={() => setOpen(false)}>
          Cancel
        </Button>
      }
    >
      <p>body</p>
    </DialogFrame>
  );
}

describe("dialog frame", () => {
  it("draws nothing while closed", () => {
    const { container } = render(<DialogFrame open={false} title="Settings" width={520} />);
    expect(container).toBeEmptyDOMElement();
  });

  it("is closed by its buttons only: the dimmed layer and Escape leave it open", () => {
    const { container } = render(<DialogOwner />);
    const layer = container.firstElementChild as HTMLElement;
    fireEvent.click(layer);
    fireEvent.keyDown(layer, { key: "Escape" });
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.getByRole("dialog")).toHaveStyle({ width: "520px" });
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

const images = ["img-a", "img-b"];

function ImageRows({ removing = false, onRemove = vi.fn() }: { removing?: boolean; onRemove?: (id: string) => void }) {
  const mark = useRemoveMark<string>();
  return (
    <ul>
      {images.map((id) => (
        <li key={id} data-testid={id}>
          <RemoveConfirm
            marked={mark.isMarked(id)}
            removing={removing}
            onMark={() => mark.mark(id)}
            onConfirm={() => onRemove(id)}
          />
        </li>
      ))}
    </ul>
  );
}

describe("two-step remove confirmation", () => {
  it("marks a row on the first press and removes on Confirm", () => {
    const onRemove = vi.fn();
    render(<ImageRows onRemove={onRemove} />);
    fireEvent.click(screen.getAllByTitle("Remove")[0]);
    expect(onRemove).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Confirm" }));
    expect(onRemove).toHaveBeenCalledWith("img-a");
  });

  it("keeps one mark per page: marking a second row moves the mark there", () => {
    render(<ImageRows />);
    fireEvent.click(screen.getAllByTitle("Remove")[0]);
    fireEvent.click(screen.getAllByTitle("Remove")[0]);
    expect(screen.getAllByRole("button", { name: "Confirm" })).toHaveLength(1);
    expect(screen.getByTestId("img-b")).toHaveTextContent("Confirm");
    expect(screen.getByTestId("img-a").querySelector('[title="Remove"]')).not.toBeNull();
  });

  it("disables Confirm while the remove request runs", () => {
    render(<RemoveConfirm marked removing onMark={vi.fn()} onConfirm={vi.fn()} />);
    expect(screen.getByRole("button", { name: "Confirm" })).toBeDisabled();
  });
});

describe("status dot", () => {
  it.each([
    ["sm", false, ["size-1.5", "bg-vindle-ok"], ["animate-pulse"]],
    ["md", true, ["size-2", "bg-vindle-ok", "animate-pulse"], []],
  ] as const)("size %s, pulsing %s", (size, pulse, present, absent) => {
    const { container } = render(<StatusDot colorClass="bg-vindle-ok" size={size} pulse={pulse} />);
    const dot = container.firstElementChild!;
    for (const c of present) expect(dot).toHaveClass(c);
    for (const c of absent) expect(dot).not.toHaveClass(c);
  });
});

describe("blocks", () => {
  it("loading reads Loading… with the single ellipsis character", () => {
    render(<LoadingBlock />);
    expect(screen.getByText("Loading\u2026")).toBeInTheDocument();
  });

  it.each([
    ["an error record", { kind: "Docker", message: "Docker API error: boom" }, "Docker API error: boom"],
    ["a plain-text rejection", "Command list_things not found", "Command list_things not found"],
  ])("the error block shows %s as its text", (_name, error, text) => {
    render(<ErrorBlock error={error} />);
    expect(screen.getByText(text)).toHaveClass("text-vindle-danger");
  });

  it("the empty block shows the page's own text", () => {
    render(<EmptyBlock>No volumes yet.</EmptyBlock>);
    expect(screen.getByText("No volumes yet.")).toHaveClass("text-center");
  });
});
