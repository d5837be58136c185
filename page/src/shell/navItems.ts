import { Box, HardDrive, LayoutDashboard, Layers, type LucideIcon } from "lucide-react";

export interface NavItem {
  path: string;
  label: string;
  icon: LucideIcon;
}

export const navItems: NavItem[] = [
  { path: "/dashboard", label: "Dashboard", icon: LayoutDashboard },
  { path: "/containers", label: "Containers", icon: Box },
  { path: "/images", label: "Images", icon: Layers },
  { path: "/volumes", label: "Volumes", icon: HardDrive },
];
