#pragma once
// Structured logging: level, target (the emitting module's path), message and named fields,
// one line per record on the standard output, filtered by VINDLE_LOG.

#include <initializer_list>
#include <string>
#include <string_view>

namespace vindle::log {

enum class Level { trace, debug, info, warn, error };

struct Field {
  std::string_view name;
  std::string value;
};

// True when the filter lets a record of `level` for `target` through.
bool enabled(Level level, std::string_view target);

// Writes one record when enabled.
void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

}  // namespace vindle::log
