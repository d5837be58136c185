# Sources of the colima area.
