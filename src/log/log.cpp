#include "log/log.hpp"

#include <spdlog/spdlog.h>

namespace vindle::log {

// Plain default until the environment filter is installed at start-up.
bool enabled(Level level, std::string_view) { return level >= Level::info; }

void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  if (!enabled(level, target)) return;
  std::string line(target);
  line += ": ";
  line += message;
  for (const auto& f : fields) {
    line += ' ';
    line += f.name;
    line += '=';
    line += f.value;
  }
  spdlog::log(static_cast<spdlog::level::level_enum>(static_cast<int>(level)), "{}", line);
}

}  // namespace vindle::log
