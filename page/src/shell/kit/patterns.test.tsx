import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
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

/** A page behind the dialog with its own controls, the button that opens it, and a form inside. */
function FormDialogPage() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <a href="#/containers">Containers</a>
      <button type="button" onClick={() => setOpen(true)}>
        Open settings
      </button>
      <DialogFrame
        open={open}
        title="Settings"
        width={520}
        footer={
          <>
            <Button disabled>Saving</Button>
            <Button variant="ghost" onClick={() => setOpen(false)}>
              Cancel
            </Button>
            <Button variant="primary">Save</Button>
          </>
        }
      >
        <button type="button" aria-label="Help" />
        <input aria-label="Path" />
      </DialogFrame>
    </>
  );
}

const focused = () => (document.activeElement as HTMLElement | null)?.getAttribute("aria-label") ?? document.activeElement?.textContent;

// The key forms that reach the page: Chromium's, and this WebKitGTK's for Shift+Tab.
const tab = { key: "Tab", code: "Tab", keyCode: 9 };
const webkitShiftTab = { key: "Unidentified", code: "Tab", keyCode: 9, shiftKey: true };

describe("dialog focus", () => {
  it("moves focus to the first field on opening, is named by its heading, and gives focus back on closing", async () => {
    const user = userEvent.setup();
    render(<FormDialogPage />);
    await user.click(screen.getByRole("button", { name: "Open settings" }));
    expect(screen.getByRole("dialog", { name: "Settings" })).toBeInTheDocument();
    expect(focused()).toBe("Path");
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(focused()).toBe("Open settings");
  });

  it("without a field, focus goes to the first control", () => {
    render(
      <DialogFrame open title="Reset" width={480} footer={<Button>Cancel</Button>}>
        <p>text</p>
      </DialogFrame>,
    );
    expect(focused()).toBe("Cancel");
  });

  it("Tab and Shift+Tab go round the dialog's enabled controls and never reach the page", async () => {
    const user = userEvent.setup();
    render(<FormDialogPage />);
    await user.click(screen.getByRole("button", { name: "Open settings" }));
    const forward = [];
    for (let i = 0; i < 4; i++) {
      await user.tab();
      forward.push(focused());
    }
    expect(forward).toEqual(["Cancel", "Save", "Help", "Path"]);
    const back = [];
    for (let i = 0; i < 4; i++) {
      await user.tab({ shift: true });
      back.push(focused());
    }
    expect(back).toEqual(["Help", "Save", "Cancel", "Path"]);
  });

  it.each([
    ["Tab", tab, ["Cancel", "Save", "Help"]],
    ["Shift+Tab as this WebKitGTK names it", webkitShiftTab, ["Help", "Save", "Cancel"]],
  ])("%s is kept inside, and the engine's own move is held back", (_name, key, expected) => {
    render(<FormDialogPage />);
    fireEvent.click(screen.getByRole("button", { name: "Open settings" }));
    const seen = [];
    for (const _ of expected) {
      const moved = fireEvent.keyDown(document.activeElement!, key);
      expect(moved).toBe(false);
      seen.push(focused());
    }
    expect(seen).toEqual(expected);
  });

  it("Escape reaches nothing behind an open dialog, and reaches the page again once it is closed", async () => {
    const user = userEvent.setup();
    const behind = vi.fn((e: KeyboardEvent) => e.key);
    render(<FormDialogPage />);
    document.body.addEventListener("keydown", behind);
    try {
      await user.click(screen.getByRole("button", { name: "Open settings" }));
      await user.keyboard("{Escape}");
      expect(screen.getByRole("dialog")).toBeInTheDocument();
      expect(behind).not.toHaveBeenCalled();
      await user.click(screen.getByRole("button", { name: "Cancel" }));
      await user.keyboard("{Escape}");
      expect(behind).toHaveReturnedWith("Escape");
    } finally {
      document.body.removeEventListener("keydown", behind);
    }
  });

  it("focus that lands behind the layer goes back into the dialog; a press on the layer keeps it", () => {
    render(<FormDialogPage />);
    fireEvent.click(screen.getByRole("button", { name: "Open settings" }));
    act(() => screen.getByRole("link", { name: "Containers", hidden: true }).focus());
    expect(screen.getByRole("dialog").contains(document.activeElement)).toBe(true);
    const layer = screen.getByRole("dialog").parentElement!;
    expect(fireEvent.mouseDown(layer)).toBe(false);
    expect(fireEvent.mouseDown(screen.getByRole("button", { name: "Save" }))).toBe(true);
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

  it("keeps focus on the one button from the trash press to Confirm", async () => {
    const user = userEvent.setup();
    render(<ImageRows />);
    await user.click(screen.getAllByTitle("Remove")[0]);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Confirm" }));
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
