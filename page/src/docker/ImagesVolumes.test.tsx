import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { onDockerEvent } from "./events";
import type { ImageSummary, VolumeSummary } from "../shell/records";
import { answer, invoke } from "../test/bridgeFake";
import { renderWithClient, testQueryClient } from "../test/render";
import { deferred, image, volume } from "../test/fixtures";
import { ImagesPage } from "./ImagesPage";
import { steadyImageOrder } from "./images";
import { VolumesPage } from "./VolumesPage";

vi.mock("../shell/bridge");

const calls = (cmd: string) => invoke.mock.calls.filter(([c]) => c === cmd).map(([, a]) => a);
const subtitle = (title: string) => screen.getByRole("heading", { level: 1, name: title }).nextElementSibling?.textContent;
const rowOf = (text: string) => screen.getByText(text).closest("tr")!;
const settle = () => act(() => new Promise((r) => setTimeout(r, 20)));

const five = [
  image("a1", { repo_tags: ["nginx:alpine"], containers: 2 }),
  image("b2", { repo_tags: [], dangling: true }),
  image("c3", { repo_tags: ["<none>:<none>", "real:tag"], dangling: true }),
  image("d4", { repo_tags: ["one:1", "two:2", "three:3"], containers: 0 }),
  image("e5", { repo_tags: ["neg:1"], containers: -1 }),
];

function showImages(list: ImageSummary[] | (() => unknown) = five) {
  answer("list_images", list);
  answer("remove_image", null);
  answer("prune_images", 0);
  return renderWithClient(<ImagesPage />);
}

function showVolumes(list: VolumeSummary[] | (() => unknown)) {
  answer("list_volumes", list);
  answer("remove_volume", null);
  answer("prune_volumes", 0);
  return renderWithClient(<VolumesPage />);
}

describe("steadyImageOrder", () => {
  const at = (id: string, created: number) => image(id, { created });
  const ids = (list: ImageSummary[]) => steadyImageOrder(list).map((i) => i.id.slice(7, 9));
  it.each([
    ["newest first as the engine answers", [at("c3", 30), at("b2", 20), at("a1", 10)], ["c3", "b2", "a1"]],
    ["one second shared: by id", [at("b2", 20), at("c3", 20), at("a1", 20)], ["a1", "b2", "c3"]],
    ["the same list in another order of the shared second", [at("c3", 20), at("a1", 20), at("b2", 20)], ["a1", "b2", "c3"]],
    ["only the images of one second move", [at("d4", 40), at("c3", 20), at("b2", 20), at("a1", 10)], ["d4", "b2", "c3", "a1"]],
    ["the engine's order kept where it is not by age", [at("a1", 10), at("b2", 20)], ["a1", "b2"]],
    ["none", [], []],
  ])("%s", (_name, list, order) => {
    expect(ids(list)).toEqual(order);
  });
});

describe("ImagesPage", () => {
  it("lists each image: repository, short id, size, age, used by", async () => {
    vi.spyOn(Date, "now").mockReturnValue(1_700_000_000_000 + 3 * 86_400_000);
    showImages();
    await screen.findByText("nginx:alpine");
    expect([...document.querySelectorAll("thead th")].map((th) => th.textContent)).toEqual([
      "Repository",
      "ID",
      "Size",
      "Age",
      "Used by",
      "Actions",
    ]);
    expect([...rowOf("nginx:alpine").cells].slice(0, 5).map((c) => c.textContent)).toEqual([
      "nginx:alpine",
      "a10000000000",
      "7.0 MB",
      "3d ago",
      "2",
    ]);
  });

  it.each([
    ["no tags", "b2", ["<dangling>"]],
    ["<none>:<none> first, a real tag after it", "c3", ["<dangling>"]],
    ["three tags", "d4", ["one:1", "two:2", "three:3"]],
  ])("repository cell with %s", async (_name, id, lines) => {
    showImages();
    await screen.findByText("nginx:alpine");
    const cell = screen.getByText(`${id}0000000000`).closest("tr")!.cells[0];
    // Each tag is a line of its own, cut inside the column with the whole tag as its tooltip.
    const shown = [...cell.querySelectorAll("span, [title]")].map((s) => s.textContent);
    for (const tag of cell.querySelectorAll("[title]")) expect(tag.getAttribute("title")).toBe(tag.textContent);
    expect(shown).toEqual(lines);
    if (lines[0] === "<dangling>") expect(cell.querySelector("span")).toHaveClass("text-vindle-warn", "italic");
  });

  it.each([
    ["a1", "2", "text-vindle-ok"],
    ["d4", "0", "text-vindle-muted"],
    // The engine's image list answers -1 (not computed) for every image.
    ["e5", "\u2014", "text-vindle-muted"],
  ])("used-by of %s reads %s", async (id, text, colour) => {
    showImages();
    await screen.findByText("nginx:alpine");
    const cell = screen.getByText(`${id}0000000000`).closest("tr")!.cells[4];
    expect(cell.textContent).toBe(text);
    expect(cell.firstElementChild).toHaveClass(colour);
  });

  it("counts the dangling images by their flag, and adds the reclaimed figure after a prune", async () => {
    answer("prune_images", 1536);
    showImages();
    await screen.findByText("nginx:alpine");
    expect(subtitle("Images")).toBe("5 total · 2 dangling");
    answer("prune_images", 1536);
    fireEvent.click(screen.getByRole("button", { name: "Prune dangling" }));
    await waitFor(() => expect(subtitle("Images")).toBe("5 total · 2 dangling · reclaimed 1.5 KB"));
  });

  it("a prune that reclaimed nothing reads reclaimed 0 B", async () => {
    showImages();
    await screen.findByText("nginx:alpine");
    fireEvent.click(screen.getByRole("button", { name: "Prune unused" }));
    await waitFor(() => expect(subtitle("Images")).toBe("5 total · 2 dangling · reclaimed 0 B"));
  });

  it("has no subtitle while loading or with an empty list, even after a prune", async () => {
    const list = deferred<ImageSummary[]>();
    showImages(() => list.promise);
    expect(screen.getByText("Loading\u2026")).toBeInTheDocument();
    expect(subtitle("Images")).toBeUndefined();
    await act(async () => list.resolve([]));
    expect(await screen.findByText("No images pulled yet.")).toBeInTheDocument();
    answer("prune_images", 4096);
    fireEvent.click(screen.getByRole("button", { name: "Prune dangling" }));
    await waitFor(() => expect(calls("prune_images")).toHaveLength(1));
    await settle();
    expect(subtitle("Images")).toBeUndefined();
  });

  it("Prune dangling sends false, Prune unused sends true; both wait while either runs; refresh stays usable", async () => {
    const reply = deferred<number>();
    showImages();
    answer("prune_images", () => reply.promise);
    await screen.findByText("nginx:alpine");
    const dangling = screen.getByRole("button", { name: "Prune dangling" });
    const unused = screen.getByRole("button", { name: "Prune unused" });
    expect(unused).toHaveAttribute("title", "Removes all unused images, not just dangling");
    fireEvent.click(unused);
    await waitFor(() => expect(dangling).toBeDisabled());
    expect(unused).toBeDisabled();
    const lists = calls("list_images").length;
    fireEvent.click(screen.getByTitle("Refresh"));
    await waitFor(() => expect(calls("list_images")).toHaveLength(lists + 1));
    await act(async () => reply.resolve(10));
    await waitFor(() => expect(dangling).toBeEnabled());
    fireEvent.click(dangling);
    await waitFor(() => expect(calls("prune_images")).toEqual([{ includeUnused: true }, { includeUnused: false }]));
  });

  it("a failed prune keeps the reclaimed figure and shows nothing", async () => {
    showImages();
    answer("prune_images", 2048);
    await screen.findByText("nginx:alpine");
    fireEvent.click(screen.getByRole("button", { name: "Prune dangling" }));
    await waitFor(() => expect(subtitle("Images")).toContain("reclaimed 2.0 KB"));
    answer("prune_images", () => Promise.reject({ kind: "Docker", message: "Docker API error: busy" }));
    fireEvent.click(screen.getByRole("button", { name: "Prune dangling" }));
    await waitFor(() => expect(calls("prune_images")).toHaveLength(2));
    await settle();
    expect(subtitle("Images")).toContain("reclaimed 2.0 KB");
    expect(screen.queryByText(/busy/)).toBeNull();
  });

  it("marks one row at a time; Confirm removes the marked image without force", async () => {
    showImages();
    await screen.findByText("nginx:alpine");
    fireEvent.click(within(rowOf("nginx:alpine")).getByTitle("Remove"));
    fireEvent.click(within(rowOf("one:1")).getByTitle("Remove"));
    expect(screen.getAllByRole("button", { name: "Confirm" })).toHaveLength(1);
    fireEvent.click(within(rowOf("one:1")).getByRole("button", { name: "Confirm" }));
    await waitFor(() => expect(calls("remove_image")).toEqual([{ id: five[3].id, force: false }]));
  });

  it("while a removal runs another row's Confirm is disabled, and the settling clears that mark too", async () => {
    const reply = deferred<null>();
    showImages();
    answer("remove_image", () => reply.promise);
    await screen.findByText("nginx:alpine");
    fireEvent.click(within(rowOf("nginx:alpine")).getByTitle("Remove"));
    fireEvent.click(within(rowOf("nginx:alpine")).getByRole("button", { name: "Confirm" }));
    await waitFor(() => expect(calls("remove_image")).toHaveLength(1));
    fireEvent.click(within(rowOf("one:1")).getByTitle("Remove"));
    expect(within(rowOf("one:1")).getByRole("button", { name: "Confirm" })).toBeDisabled();
    // Only the row being removed says it is busy.
    expect(within(rowOf("one:1")).getByRole("button", { name: "Confirm" })).not.toHaveAttribute("aria-busy");
    await act(async () => reply.resolve(null));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Confirm" })).toBeNull());
  });

  it("a removal in flight says so on its own row's Confirm", async () => {
    const reply = deferred<null>();
    showImages();
    answer("remove_image", () => reply.promise);
    await screen.findByText("nginx:alpine");
    fireEvent.click(within(rowOf("nginx:alpine")).getByTitle("Remove"));
    const confirm = within(rowOf("nginx:alpine")).getByRole("button", { name: "Confirm" });
    expect(confirm).not.toHaveAttribute("aria-busy");
    fireEvent.click(confirm);
    await waitFor(() => expect(confirm).toHaveAttribute("aria-busy", "true"));
    await act(async () => reply.resolve(null));
    await waitFor(() => expect(within(rowOf("nginx:alpine")).getByTitle("Remove")).not.toHaveAttribute("aria-busy"));
  });

  it("names each trash button by its image: the first tag, or the short id of one without a name", async () => {
    showImages();
    await screen.findByText("nginx:alpine");
    expect(screen.getAllByTitle("Remove").map((b) => b.getAttribute("aria-label"))).toEqual([
      "Remove image nginx:alpine",
      "Remove image b20000000000",
      "Remove image c30000000000",
      "Remove image one:1",
      "Remove image neg:1",
    ]);
    expect(screen.getByRole("button", { name: "Refresh images" })).toHaveAttribute("title", "Refresh");
  });

  it("a removal the engine refuses clears the mark and leaves the row, without a message", async () => {
    showImages();
    answer("remove_image", () =>
      Promise.reject({ kind: "Docker", message: "Docker API error: conflict: image is being used" }),
    );
    await screen.findByText("nginx:alpine");
    fireEvent.click(within(rowOf("nginx:alpine")).getByTitle("Remove"));
    fireEvent.click(within(rowOf("nginx:alpine")).getByRole("button", { name: "Confirm" }));
    await waitFor(() => expect(within(rowOf("nginx:alpine")).getByTitle("Remove")).toBeInTheDocument());
    expect(screen.queryByText(/conflict/)).toBeNull();
  });

  it("shows a failed list's message above the older list", async () => {
    let fail = false;
    answer("list_images", () => (fail ? Promise.reject({ kind: "Docker", message: "Docker API error: down" }) : five));
    const client = testQueryClient();
    renderWithClient(<ImagesPage />, client);
    await screen.findByText("nginx:alpine");
    fail = true;
    await act(() => client.refetchQueries({ queryKey: ["images"] }));
    expect(await screen.findByText("Docker API error: down")).toHaveClass("text-vindle-danger");
    expect(screen.getByText("nginx:alpine")).toBeInTheDocument();
  });

  it("an image event refreshes the list without a press", async () => {
    answer("list_images", five);
    const client = testQueryClient();
    renderWithClient(<ImagesPage />, client);
    await screen.findByText("nginx:alpine");
    const before = calls("list_images").length;
    act(() => onDockerEvent(client, { Type: "image", Action: "pull" }));
    await waitFor(() => expect(calls("list_images")).toHaveLength(before + 1));
  });

  it("leaving the page and coming back forgets the reclaimed figure and the mark", async () => {
    const { unmount } = showImages();
    answer("prune_images", 1024);
    await screen.findByText("nginx:alpine");
    fireEvent.click(screen.getByRole("button", { name: "Prune dangling" }));
    await waitFor(() => expect(subtitle("Images")).toContain("reclaimed"));
    fireEvent.click(within(rowOf("nginx:alpine")).getByTitle("Remove"));
    unmount();
    showImages();
    await screen.findByText("nginx:alpine");
    expect(subtitle("Images")).toBe("5 total · 2 dangling");
    expect(screen.queryByRole("button", { name: "Confirm" })).toBeNull();
  });
});

describe("VolumesPage", () => {
  const vols = [volume("pgdata"), volume("cache", { driver: "nfs" })];

  it("keeps the rows in name order whatever order the engine answers in", async () => {
    let list = [volume("shop_pgdata"), volume("Build-cache"), volume("zeta"), volume("alpha")];
    const client = testQueryClient();
    answer("list_volumes", () => list);
    renderWithClient(<VolumesPage />, client);
    await screen.findByText("zeta");
    const names = () => [...document.querySelectorAll<HTMLTableRowElement>("tbody tr")].map((tr) => tr.cells[0].textContent);
    const first = names();
    expect(first).toEqual(["alpha", "Build-cache", "shop_pgdata", "zeta"]);
    list = [list[2], list[0], list[3], list[1]];
    await act(() => client.refetchQueries({ queryKey: ["volumes"] }));
    expect(names()).toEqual(first);
  });

  it.each([
    ["volumes", () => [volume("b"), volume("a"), volume("c")], "name"],
    ["images", () => [image("b2"), image("a1"), image("c3")], "id"],
  ] as const)("a poll of the same %s, afresh and in another order, keeps the cached records", async (key, list, by) => {
    let answers = 0;
    const client = testQueryClient();
    // Fresh objects every time, as the bridge parses them; every other answer reversed.
    const respond = () => JSON.parse(JSON.stringify(answers++ % 2 ? list().reverse() : list())) as unknown;
    answer(`list_${key}`, respond);
    renderWithClient(key === "volumes" ? <VolumesPage /> : <ImagesPage />, client);
    await waitFor(() => expect(client.getQueryData([key])).toBeDefined());
    const before = client.getQueryData<Record<string, string>[]>([key])!;
    await act(() => client.refetchQueries({ queryKey: [key] }));
    const after = client.getQueryData<Record<string, string>[]>([key])!;
    expect(after.map((r) => r[by])).toEqual([...before].reverse().map((r) => r[by]));
    for (const r of after) expect(before).toContain(r);
  });

  it("lists name, driver and a cut mount point", async () => {
    showVolumes(vols);
    await screen.findByText("pgdata");
    expect([...document.querySelectorAll("thead th")].map((th) => th.textContent)).toEqual([
      "Name",
      "Driver",
      "Mountpoint",
      "Actions",
    ]);
    expect([...document.querySelectorAll<HTMLTableRowElement>("tbody tr")].map((tr) => [...tr.cells].slice(0, 3).map((c) => c.textContent))).toEqual([
      ["cache", "nfs", "/var/lib/docker/volumes/cache/_data"],
      ["pgdata", "local", "/var/lib/docker/volumes/pgdata/_data"],
    ]);
    expect(rowOf("pgdata").cells[2]).toHaveClass("font-mono");
    expect(rowOf("pgdata").cells[2].firstElementChild).toHaveClass("truncate", "max-w-md");
    expect(rowOf("pgdata").cells[2].firstElementChild).toHaveAttribute("title", "/var/lib/docker/volumes/pgdata/_data");
    expect(subtitle("Volumes")).toBe("2 total");
  });

  it("prunes at one press, shows the reclaimed bytes, and refreshes volumes and disk usage", async () => {
    const client = testQueryClient();
    answer("list_volumes", vols);
    answer("prune_volumes", 3 * 1024 * 1024);
    renderWithClient(<VolumesPage />, client);
    await screen.findByText("pgdata");
    const invalidate = vi.spyOn(client, "invalidateQueries");
    const prune = screen.getByRole("button", { name: "Prune unused" });
    expect(prune).toHaveAttribute("title", "Removes all volumes not used by at least one container");
    fireEvent.click(prune);
    await waitFor(() => expect(subtitle("Volumes")).toBe("2 total · reclaimed 3.0 MB"));
    expect(calls("prune_volumes")).toEqual([{}]);
    expect(invalidate.mock.calls.map(([f]) => f?.queryKey)).toEqual([["volumes"], ["system", "df"]]);
  });

  it("removes a volume by name, without force, after the confirmation; the mark moves between rows", async () => {
    showVolumes(vols);
    await screen.findByText("pgdata");
    fireEvent.click(within(rowOf("pgdata")).getByTitle("Remove"));
    fireEvent.click(within(rowOf("cache")).getByTitle("Remove"));
    expect(within(rowOf("pgdata")).getByTitle("Remove")).toBeInTheDocument();
    fireEvent.click(within(rowOf("cache")).getByRole("button", { name: "Confirm" }));
    await waitFor(() => expect(calls("remove_volume")).toEqual([{ name: "cache", force: false }]));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Confirm" })).toBeNull());
  });

  it("names each trash button by its volume", async () => {
    showVolumes(vols);
    await screen.findByText("pgdata");
    expect(screen.getAllByTitle("Remove").map((b) => b.getAttribute("aria-label"))).toEqual([
      "Remove volume cache",
      "Remove volume pgdata",
    ]);
  });

  it("an empty list shows No volumes yet. and no subtitle", async () => {
    showVolumes([]);
    expect(await screen.findByText("No volumes yet.")).toBeInTheDocument();
    expect(subtitle("Volumes")).toBeUndefined();
    expect(screen.queryByRole("table")).toBeNull();
  });

  it("a volume event refreshes the list without a press", async () => {
    answer("list_volumes", vols);
    const client = testQueryClient();
    renderWithClient(<VolumesPage />, client);
    await screen.findByText("pgdata");
    const before = calls("list_volumes").length;
    act(() => onDockerEvent(client, { Type: "volume", Action: "create" }));
    await waitFor(() => expect(calls("list_volumes")).toHaveLength(before + 1));
  });
});
