#pragma once
// Structured logging: level, target (the emitting module's path), message and named fields,
// one line per record on the standard output, filtered by VINDLE_LOG.

#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A level filter: comma-separated directives, each a level ("trace", "debug", "info", "warn",
// "error", "off") or "target=level". A target directive covers the target itself and its "::"
// descendants; the longest matching target wins, then the bare level; with neither, nothing passes.
class Filter {
 public:
  // The text's filter, or why it is not one. An empty text is a filter without directives.
  static std::expected<Filter, std::string> parse(std::string_view text);
  // VINDLE_LOG, or "info" when it is absent or not a valid filter.
  static Filter from_env();

  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;        // empty: the bare level
    std::optional<Level> max;  // nullopt: off
  };
  std::vector<Directive> directives_;
};

// Installs the standard-output logger with `filter` as the process-wide default. False when a
// logger was installed already or the sink cannot be made.
bool install(Filter filter);

// Routes GLib's log records (GLib, GTK, WebKit) into the same logger, under the same filter, with
// the log domain as the target. False when a writer was installed already.
bool install_glib_forwarder();

// The text of one record after the time stamp and level: "target: message name=value ...", a value
// quoted (with \" \\ \n \r \t escapes) when it is empty or holds blanks, quotes or "=".
std::string format_record(std::string_view target, std::string_view message, std::initializer_list<Field> fields);

// Writes out what is buffered; called before the process ends without unwinding.
void flush();

}  // namespace vindle::log
