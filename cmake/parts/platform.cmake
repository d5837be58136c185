# Sources and tests of the platform area.
