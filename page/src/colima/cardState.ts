import type { ColimaConfig, ColimaState } from "../shell/records";
import { colimaStateLabel } from "./hooks";

/** What the card offers in its action corner. */
export type CardOffer = "checking" | "native-linux" | "not-installed" | "unknown" | "reset" | "running" | "stopped";

export interface CardInput {
  state: ColimaState | string;
  /** The first status has not come yet. */
  checking: boolean;
  /** A lifecycle command runs. */
  busy: boolean;
  /** The last lifecycle command's failure, if any. */
  error: unknown;
  hostOs: string | undefined;
  /** The configuration as stored, and the sizes the sliders are set to. */
  known: ColimaConfig | undefined;
  sizes: { cpu: number; memory: number; disk: number };
}

export interface CardView {
  label: string;
  offer: CardOffer;
  diskChanged: boolean;
  sizesChanged: boolean;
  showCleanup: boolean;
  slidersDisabled: boolean;
}

/** The card's state from what the queries and commands say, and the sliders. */
export function cardState({ state, checking, busy, error, hostOs, known, sizes }: CardInput): CardView {
  const diskChanged = known !== undefined && sizes.disk !== known.disk_gib;
  const sizesChanged = known !== undefined && (sizes.cpu !== known.cpu || sizes.memory !== known.memory_gib);
  const label = checking
    ? "Checking\u2026"
    : busy && state === "stopped"
      ? "Starting\u2026"
      : busy && state === "running"
        ? "Working\u2026"
        : colimaStateLabel(state);
  const offer: CardOffer = checking
    ? "checking"
    : state === "not_installed"
      ? hostOs === "linux"
        ? "native-linux"
        : "not-installed"
      : state === "unknown"
        ? "unknown"
        : diskChanged
          ? "reset"
          : state === "running"
            ? "running"
            : "stopped";
  return {
    label,
    offer,
    diskChanged,
    sizesChanged,
    showCleanup: error !== null || state === "unknown",
    slidersDisabled: busy || state === "not_installed",
  };
}
