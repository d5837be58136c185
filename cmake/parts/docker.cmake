# Sources of the docker area.
