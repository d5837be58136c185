#pragma once

namespace vindle {

// The whole life of the process: logging, the window shell, the context, the loop.
// Returns the loop's exit status.
int run();

}  // namespace vindle
