# Sources of the tray area.
