// The engine's ping comes from the docker area; until it is linked in, a weak stand-in that never
// answers keeps the colima tests linkable (they bring their own probe where it matters).
#include "docker/mod.hpp"

namespace vindle::docker {
__attribute__((weak)) boost::asio::awaitable<bool> ping_internal() { co_return false; }
}  // namespace vindle::docker
