/*
 * Filters and writes log records as single lines through spdlog, and sends GLib's records down the
 * same path. A Filter is parsed from VINDLE_LOG into directives. install builds the stdout logger
 * and publishes the filter once through an atomic pointer. After that, write checks enabled and
 * emit formats "target: message name=value" lines. Until install runs, enabled passes info and
 * above, and emit goes to spdlog's default logger.
 */
#include "log/log.hpp"

#include <glib.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace vindle::log {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// ASCII case-insensitive, so "WARN" and "Warn" both name warn. Lengths must match, so "warning" is
// not a level.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A level name's maximum level; `off` for "off".
struct ParsedLevel {
  // When set, level is ignored and max yields nullopt, the directive's off marker.
  bool off;
  Level level;
  std::optional<Level> max() const { return off ? std::nullopt : std::optional<Level>(level); }
};

// nullopt: not a level name.
std::optional<ParsedLevel> parse_level(std::string_view s) {
  constexpr std::array<std::pair<std::string_view, Level>, 5> names{{{"trace", Level::trace},
                                                                     {"debug", Level::debug},
                                                                     {"info", Level::info},
                                                                     {"warn", Level::warn},
                                                                     {"error", Level::error}}};
  for (const auto& [name, level] : names) {
    if (iequals(s, name)) return ParsedLevel{false, level};
  }
  if (iequals(s, "off")) return ParsedLevel{true, Level::error};
  return std::nullopt;
}

// Targets may hold letters, digits, '_', ':', '-' and '.', so "vindle::docker" passes while "a b"
// or an empty target fails.
bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.'; });
}

// A prefix match on whole path segments: "vindle" covers "vindle" and "vindle::docker" but not
// "vindlex" or "vindle_ui".
bool covers(std::string_view directive_target, std::string_view target) {
  if (!target.starts_with(directive_target)) return false;
  auto rest = target.substr(directive_target.size());
  return rest.empty() || rest.starts_with("::");
}

// The installed filter; null until start-up installs one, when "info" applies.
std::atomic<const Filter*> ACTIVE_FILTER{nullptr};
// Set by the first install_glib_forwarder call; GLib accepts a writer function only once per
// process.
std::atomic<bool> GLIB_FORWARDER{false};
// Set by install; while it is null, emit falls back to spdlog's default logger.
std::shared_ptr<spdlog::logger> LOGGER;

// The level column: fixed width, upper case.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    static constexpr std::array<std::string_view, 7> names{"TRACE", "DEBUG", " INFO", " WARN",
                                                           "ERROR", "ERROR", "  OFF"};
    // msg.level indexes spdlog's levels from trace to off. Each name is padded to five characters
    // so messages line up, and the min keeps an out-of-range level on the last entry.
    auto n = names[std::min<std::size_t>(static_cast<std::size_t>(msg.level), names.size() - 1)];
    dest.append(n.data(), n.data() + n.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

}  // namespace

// Declared here because emit, below, calls it before its definition.
std::string format_record(std::string_view target, std::string_view message, std::initializer_list<Field> fields);

namespace {

bool needs_quotes(std::string_view v) {
  if (v.empty()) return true;
  // A space or control byte, a quote, '=' or DEL forces quotes, as does an empty value, so each
  // field stays one "name=value" token.
  return std::any_of(v.begin(), v.end(), [](unsigned char c) { return c <= ' ' || c == '"' || c == '=' || c == 0x7f; });
}

void append_value(std::string& line, std::string_view v) {
  if (!needs_quotes(v)) {
    line += v;
    return;
  }
  line += '"';
  for (char c : v) {
    switch (c) {
      case '"': line += "\\\""; break;
      case '\\': line += "\\\\"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      case '\t': line += "\\t"; break;
      default: line += c;
    }
  }
  line += '"';
}

void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  std::string line = format_record(target, message, fields);
  // The cast relies on Level's order, trace to error, matching spdlog's trace, debug, info, warn
  // and err at 0 to 4.
  auto spd_level = static_cast<spdlog::level::level_enum>(static_cast<int>(level));
  if (LOGGER) {
    LOGGER->log(spd_level, "{}", line);
  } else {
    spdlog::log(spd_level, "{}", line);
  }
}

Level glib_level(GLogLevelFlags flags) {
  // The most severe bits are tested first, so flags carrying several levels take the highest.
  // Debug and any other bits end as debug.
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return Level::error;
  if (flags & G_LOG_LEVEL_WARNING) return Level::warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return Level::info;
  return Level::debug;
}

std::string_view field_text(const GLogField& f) {
  if (!f.value) return {};
  if (f.length < 0) return static_cast<const char*>(f.value);
  return {static_cast<const char*>(f.value), static_cast<std::size_t>(f.length)};
}

GLogWriterOutput forward_glib(GLogLevelFlags flags, const GLogField* fields, gsize n_fields, gpointer) noexcept {
  try {
    std::string_view domain, message;
    for (gsize i = 0; i < n_fields; ++i) {
      std::string_view key = fields[i].key;
      if (key == "GLIB_DOMAIN") domain = field_text(fields[i]);
      else if (key == "MESSAGE") message = field_text(fields[i]);
    }
    // Records without a domain go under the "glib" target, so "glib=off" silences them.
    std::string target = domain.empty() ? std::string("glib") : std::string(domain);
    Level level = glib_level(flags);
    if (enabled(level, target)) emit(level, target, message, {});
    // GLib ends the process after a fatal record, so the logger is flushed before returning.
    if (flags & G_LOG_FLAG_FATAL) flush();
  } catch (...) {
    // A record that cannot be written is dropped; GLib must not see an exception.
  }
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

std::string format_record(std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  std::string line;
  line.reserve(target.size() + message.size() + 16);
  line += target;
  line += ": ";
  line += message;
  for (const auto& f : fields) {
    line += ' ';
    line += f.name;
    line += '=';
    append_value(line, f.value);
  }
  return line;
}

std::expected<Filter, std::string> Filter::parse(std::string_view text) {
  Filter f;
  // "warn, vindle::docker = debug" yields a bare warn directive and a vindle::docker debug one.
  // Blanks around parts, targets and levels are trimmed, and empty parts, as in "info,,warn", are
  // skipped. The first bad part ends parsing with its error.
  while (!text.empty()) {
    auto comma = text.find(',');
    auto part = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      auto level = parse_level(part);
      if (!level) return std::unexpected("invalid level `" + std::string(part) + "`");
      f.directives_.push_back({"", level->max()});
      continue;
    }
    auto target = trim(part.substr(0, eq));
    auto level_text = trim(part.substr(eq + 1));
    if (!valid_target(target)) return std::unexpected("invalid target `" + std::string(target) + "`");
    auto level = parse_level(level_text);
    if (!level) return std::unexpected("invalid level `" + std::string(level_text) + "`");
    f.directives_.push_back({std::string(target), level->max()});
  }
  return f;
}

Filter Filter::from_env() {
  const char* value = std::getenv("VINDLE_LOG");
  if (value) {
    // An invalid VINDLE_LOG is dropped without a message, and the default below applies.
    if (auto f = parse(value)) return std::move(*f);
  }
  return *parse("info");
}

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  const Directive* bare = nullptr;
  // Among covering targets the longest wins, with later ones winning a tie; of the bare levels,
  // the last counts. With "warn,vindle=debug", a debug record for vindle::docker passes through
  // the vindle directive, while an info record for glib falls to warn and is dropped. An off
  // directive, or no matching one, blocks everything.
  for (const auto& d : directives_) {
    if (d.target.empty()) {
      bare = &d;  // the last bare level counts
    } else if (covers(d.target, target) && (!best || d.target.size() >= best->target.size())) {
      best = &d;
    }
  }
  const Directive* chosen = best ? best : bare;
  return chosen && chosen->max && level >= *chosen->max;
}

bool enabled(Level level, std::string_view target) {
  // The acquire load pairs with install's compare-exchange, so a non-null pointer shows a fully
  // built filter.
  const Filter* f = ACTIVE_FILTER.load(std::memory_order_acquire);
  if (!f) return level >= Level::info;
  return f->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  if (!enabled(level, target)) return;
  emit(level, target, message, fields);
}

bool install(Filter filter) {
  // This early check avoids building a second logger; the compare-exchange below still decides
  // which call wins.
  if (ACTIVE_FILTER.load(std::memory_order_acquire)) return false;
  try {
    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // UTC time with microseconds (%f), then LevelFlag's column ('*') inside the color range
    // %^..%$, then the record text.
    formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %v");
    sink->set_formatter(std::move(formatter));
    auto logger = std::make_shared<spdlog::logger>("vindle", std::move(sink));
    logger->set_level(spdlog::level::trace);  // the filter decides; spdlog only writes
    logger->flush_on(spdlog::level::trace);   // every line leaves at once: readers of a pipe see it live
    spdlog::set_default_logger(logger);
    LOGGER = std::move(logger);
  } catch (...) { return false; }
  // Never freed: records may be written until the very end of the process.
  const Filter* expected = nullptr;
  auto* owned = new Filter(std::move(filter));
  if (!ACTIVE_FILTER.compare_exchange_strong(expected, owned, std::memory_order_acq_rel)) {
    delete owned;
    return false;
  }
  return true;
}

bool install_glib_forwarder() {
  if (GLIB_FORWARDER.exchange(true)) return false;
  g_log_set_writer_func(forward_glib, nullptr, nullptr);
  return true;
}

void flush() {
  // The logger's own buffer first, then stdio's; before install, only stdout is flushed.
  if (LOGGER) LOGGER->flush();
  std::fflush(stdout);
}

}  // namespace vindle::log
