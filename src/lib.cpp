#include "lib.hpp"

namespace vindle {

int run() { return 0; }

}  // namespace vindle
