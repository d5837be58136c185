#include "commands.hpp"

namespace vindle {

// The Docker commands of the page.
std::span<const CommandRow> docker_commands() { return {}; }

}  // namespace vindle
