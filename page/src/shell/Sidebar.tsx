import { Settings } from "lucide-react";
import { useState } from "react";
import { NavLink } from "react-router";
import { SettingsDialog } from "../colima/SettingsDialog";
import { useDockerPing } from "../docker/ping";
import { StatusDot } from "./kit/StatusDot";
import { navItems } from "./navItems";

const linkBase = "flex items-center gap-2 rounded-md px-3 py-1.5 text-sm transition-colors";
const linkCurrent = "bg-vindle-border text-white";
const linkOther = "text-vindle-muted hover:bg-vindle-border/50 hover:text-white";

function DockerIndicator() {
  const up = useDockerPing();
  const [dot, text] =
    up === null
      ? ["bg-vindle-muted", "Checking…"]
      : up
        ? ["bg-vindle-ok", "Docker connected"]
        : ["bg-vindle-danger", "Docker unreachable"];
  return (
    <div className="mt-2 flex items-center gap-2 px-2 text-xs text-vindle-muted">
      <StatusDot colorClass={dot} size="sm" />
      <span>{text}</span>
    </div>
  );
}

export function Sidebar() {
  const [settingsOpen, setSettingsOpen] = useState(false);
  return (
    <aside className="flex h-full w-52 shrink-0 flex-col border-r border-vindle-border bg-vindle-panel">
      <div className="flex items-center gap-2 px-4 pt-10 pb-4">
        <img src="/logo.png" alt="" width={24} height={24} className="size-6 rounded-md" />
        <span className="font-medium tracking-tight">Colima Vindle</span>
      </div>
      <nav className="flex flex-col gap-0.5 px-2">
        {navItems.map(({ path, label, icon: Icon }) => (
          <NavLink
            key={path}
            to={path}
            className={({ isActive }) => `${linkBase} ${isActive ? linkCurrent : linkOther}`}
          >
            <Icon size={15} />
            <span>{label}</span>
          </NavLink>
        ))}
      </nav>
      <div className="mt-auto border-t border-vindle-border p-3">
        <button
          type="button"
          onClick={() => setSettingsOpen(true)}
          className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-xs text-vindle-muted transition-colors hover:text-white"
        >
          <Settings size={13} />
          <span>Settings</span>
        </button>
        <DockerIndicator />
      </div>
      <SettingsDialog open={settingsOpen} onClose={() => setSettingsOpen(false)} />
    </aside>
  );
}
