#include "commands.hpp"

namespace vindle {

// The Colima commands of the page.
std::span<const CommandRow> colima_commands() { return {}; }

}  // namespace vindle
