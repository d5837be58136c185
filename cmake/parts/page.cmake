# Sources and tests of the page area.
