export interface SettingsDialogProps {
  open: boolean;
  onClose: () => void;
}

// The settings form (the colima path) is built with the rest of the Colima area; until it is,
// opening the dialog draws nothing.
export function SettingsDialog(_props: SettingsDialogProps) {
  return null;
}
