# Sources and tests of the harness area.
