/*
 * Reads and writes the program's settings.json, whose one member, colima_binary_path, is a string
 * or null. Reading streams the text through SettingsReader, a SAX handler that accepts a top-level
 * object or an array whose first element stands for the member, and that reports a repeated member
 * a parsed object would hide. decode_settings_value applies the same rules to an already parsed
 * command argument. Saving goes through update_settings, which refuses this program's own path,
 * writes through a temporary file and a rename under one mutex, and only then clears the
 * remembered colima binary so the next search sees the new path.
 */
#include "colima/settings.hpp"

#include "colima/binary.hpp"
#include "paths.hpp"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vindle::colima {

namespace fs = std::filesystem;
using json::Json;

namespace {
// Returns the system's message for an errno value.
std::string errno_text(int e) { return std::error_code(e, std::system_category()).message(); }
}  // namespace

// A missing configuration directory is reported as NoHomeDir.
Result<fs::path> settings_dir() {
  auto dir = config_dir();
  if (!dir) return fail(AppError::NoHomeDir{});
  return *dir / "colima-vindle";
}

// ---- decoding ----

namespace {
constexpr std::string_view kMember = "colima_binary_path";
// Containers nested deeper than this stop the parse with an error.
constexpr int kRecursionLimit = 128;

// Streams the file's JSON: duplicate members of the top-level object are seen here, where a parsed
// object would already have kept only one of them.
class SettingsReader final : public nlohmann::json_sax<Json> {
 public:
  Settings settings;
  // Holds the first failure only; once it is set, later failures leave it unchanged.
  std::optional<std::string> error;

  // Every event reduces to value, open or close. Scalars are values at the current depth;
  // containers are values at their parent's depth, and the depth rises only after that.
  bool null() override { return scalar(Json(nullptr)); }
  bool boolean(bool v) override { return scalar(Json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(Json(v)); }
  bool string(string_t& v) override { return scalar(Json(v)); }
  bool binary(binary_t&) override { return scalar(Json::binary({})); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  // Only keys of the top-level object count, so a key with the member's name inside a nested
  // object is ignored. member_next_ marks that the next value at depth 1 belongs to the member.
  bool key(string_t& k) override {
    if (depth_ == 1 && top_ == Top::object && k == kMember) {
      // e.g. {"colima_binary_path":null,"colima_binary_path":"/x"} fails here at the second key.
      if (seen_) return fail(json::duplicate_field(kMember));
      seen_ = true;
      member_next_ = true;
    }
    return true;
  }
  // Puts the library's syntax error into the reader's wording and stops the parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return fail(json::reader_text(e.what()));
  }

 private:
  enum class Top { none, object, array };
  // The number of containers currently open; 0 means the parser is outside any top-level
  // container.
  int depth_ = 0;
  Top top_ = Top::none;
  // Counts the elements of a top-level array seen so far, for the length check in close.
  std::size_t elements_ = 0;
  bool seen_ = false;
  bool member_next_ = false;

  // Returning false tells sax_parse to stop at once.
  bool fail(std::string e) {
    if (!error) error = std::move(e);
    return false;
  }
  // null clears the path and a string sets it; anything else, such as 5 or an object, is a type
  // error.
  bool take_path(const Json& v) {
    if (v.is_null()) settings.colima_binary_path.reset();
    else if (v.is_string()) settings.colima_binary_path = v.get<std::string>();
    else return fail(json::invalid_type(v, "a string"));
    return true;
  }
  // A value begins at the current depth.
  bool value(const Json& v) {
    // The top-level value must be an object or an array; "true" or "3" fails as the wrong type for
    // Settings.
    if (depth_ == 0) {
      if (v.is_object()) top_ = Top::object;
      else if (v.is_array()) top_ = Top::array;
      else return fail(json::invalid_type(v, "struct Settings"));
    } else if (depth_ == 1 && top_ == Top::object && member_next_) {
      member_next_ = false;
      return take_path(v);
    } else if (depth_ == 1 && top_ == Top::array) {
      // Only the first element is taken. For ["/a","/b"] the path is set to "/a", and close then
      // fails with a length error for two elements.
      if (++elements_ == 1) return take_path(v);
    }
    return true;
  }
  bool scalar(const Json& v) { return value(v); }
  bool open(const Json& kind) {
    if (!value(kind)) return false;
    // The limit is checked after the container is counted, so the 129th nested level fails.
    if (++depth_ > kRecursionLimit) return fail("recursion limit exceeded");
    return true;
  }
  bool close() {
    --depth_;
    // This is checked when the top-level array closes, after its first element has already been
    // judged.
    if (depth_ == 0 && top_ == Top::array && elements_ > 1)
      return fail(json::invalid_length(elements_, "fewer elements in array"));
    return true;
  }
};
}  // namespace

// The final true asks nlohmann to require that the whole text is consumed by the one value, so
// trailing content fails.
json::Decoded<Settings> decode_settings_text(std::string_view text) {
  SettingsReader reader;
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& e) {
    // A thrown error is kept only if the reader has not already recorded one of its own.
    if (!reader.error) reader.error = json::reader_text(e.what());
  }
  if (reader.error) return std::unexpected(*reader.error);
  // A parse that stopped without a recorded message still fails.
  if (!ok) return std::unexpected(std::string("invalid JSON"));
  return reader.settings;
}

// Follows SettingsReader's rules on a parsed value, which cannot show repeated members. An object
// without the member and an empty array both give empty Settings.
json::Decoded<Settings> decode_settings_value(const Json& v) {
  auto path_of = [](const Json& x) -> json::Decoded<Settings> {
    auto p = json::to_optional(x, json::to_string);
    if (!p) return std::unexpected(p.error());
    return Settings{std::move(*p)};
  };
  if (v.is_object()) {
    auto it = v.find(kMember);
    if (it == v.end()) return Settings{};
    return path_of(*it);
  }
  if (v.is_array()) {
    if (v.empty()) return Settings{};
    // The element is read before the length is judged, as the file's reader does.
    auto first = path_of(v[0]);
    // e.g. [5,"/b"] reports the type of 5, while ["/a","/b"] reports the length.
    if (first && v.size() > 1) return std::unexpected(json::invalid_length(v.size(), "fewer elements in array"));
    return first;
  }
  return std::unexpected(json::invalid_type(v, "struct Settings"));
}

std::string encode_settings(const Settings& s) {
  // The default strict dump throws on invalid UTF-8 in the path; write_settings catches that.
  std::string value = s.colima_binary_path ? Json(*s.colima_binary_path).dump() : "null";
  return "{\n  \"colima_binary_path\": " + value + "\n}";
}

std::string settings_to_json(const Settings& s) {
  // Invalid UTF-8 is replaced instead of thrown, so the reply is built even from a path that holds
  // invalid UTF-8.
  std::string value =
      s.colima_binary_path ? Json(*s.colima_binary_path).dump(-1, ' ', false, Json::error_handler_t::replace) : "null";
  return "{\"colima_binary_path\":" + value + "}";
}

// ---- the file ----

Result<Settings> read_settings() {
  auto dir = settings_dir();
  if (!dir) return fail(dir.error());
  fs::path path = *dir / "settings.json";
  struct stat st {};
  // Any stat failure yields empty Settings instead of an error.
  if (::stat(path.c_str(), &st) != 0) return Settings{};
  auto bytes = read_whole_file(path);
  if (!bytes) return fail(AppError::SettingsIo{"read " + display_path(path) + ": " + bytes.error()});
  auto decoded = decode_settings_text(*bytes);
  if (!decoded) return fail(AppError::SettingsIo{"parse " + display_path(path) + ": " + decoded.error()});
  return *decoded;
}

namespace {
// Two saves share one temporary file: without this, one could rename the other's half-written file.
std::mutex WRITE_LOCK;
}  // namespace

Result<void> write_settings(const Settings& settings) {
  // The lock is held for the whole save, from the directory check to the rename.
  std::lock_guard lock(WRITE_LOCK);
  auto dir = settings_dir();
  if (!dir) return fail(dir.error());
  std::error_code ec;
  // Creates the directory and any missing parents; a directory that already exists is not an
  // error.
  fs::create_directories(*dir, ec);
  if (ec) {
    // The library makes up "Not a directory" for a name that is taken by a file; the system's own
    // mkdir gives the cause a user would see from any other program.
    std::error_code unused;
    // mkdir runs only when the name exists but is not a directory, and its errno becomes the
    // message; in every other case the library's own error text is used.
    if (auto st = fs::status(*dir, unused); fs::exists(st) && !fs::is_directory(st) && ::mkdir(dir->c_str(), 0777) != 0)
      ec = std::error_code(errno, std::system_category());
    return fail(AppError::SettingsIo{"mkdir " + display_path(*dir) + ": " + ec.message()});
  }
  auto again = settings_dir();
  if (!again) return fail(again.error());
  fs::path target = *again / "settings.json";
  // The temporary sits in the same directory as the target, so the rename below stays on one file
  // system.
  fs::path tmp = *dir / "settings.json.tmp";

  std::string text;
  try {
    text = encode_settings(settings);
  } catch (const std::exception& e) { return fail(AppError::SettingsIo{"serialize: " + json::reader_text(e.what())}); }
  // A file that the reader would refuse would fail every later read, and the search with it.
  if (text.size() > MAX_READ_BYTES)
    return fail(
        AppError::SettingsIo{"serialize: larger than " + std::to_string(MAX_READ_BYTES / (1024 * 1024)) + " MiB"});

  // A stale temporary goes first, and the new one is made afresh: whatever stood at that name (a
  // link above all, whose target would otherwise be overwritten) is never written through.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT)
    return fail(AppError::SettingsIo{"create tmp: " + errno_text(errno)});
  // O_EXCL fails if anything appeared at the name after the unlink, O_NOFOLLOW refuses a link
  // there, and O_CLOEXEC keeps the descriptor out of child processes. The umask reduces the mode.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(AppError::SettingsIo{"create tmp: " + errno_text(errno)});
  std::size_t done = 0;
  // A write may take only part of the text or be interrupted, so the loop resumes at `done` until
  // the whole text is written.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(AppError::SettingsIo{"write tmp: " + errno_text(e)});
    }
    done += static_cast<std::size_t>(n);
  }
  // Flushes the data before the rename, so the file behind the new name already has its content on
  // disk.
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return fail(AppError::SettingsIo{"sync tmp: " + errno_text(e)});
  }
  ::close(fd);
  // rename replaces the target in one step, so a reader sees either the old file or the new one.
  // On failure the temporary stays until the next save unlinks it.
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(AppError::SettingsIo{"rename: " + errno_text(errno)});
  return {};
}

// Reads the file afresh on each call.
Result<Settings> get_settings() { return read_settings(); }

// The cache is cleared only after a successful write, so a failed save leaves the remembered
// binary in place.
Result<Settings> update_settings(Settings settings) {
  if (settings.colima_binary_path && is_this_program(*settings.colima_binary_path))
    return fail(AppError::SettingsIo{display_path(*settings.colima_binary_path) + " is this program, not colima"});
  if (auto w = write_settings(settings); !w) return fail(w.error());
  invalidate_binary_cache();
  return settings;
}

}  // namespace vindle::colima
