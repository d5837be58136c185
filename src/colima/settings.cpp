#include "colima/settings.hpp"

#include "colima/mod.hpp"
#include "colima/utf8.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vindle::colima {

namespace fs = std::filesystem;
using json::Json;

std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
    return fs::path(found->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> config_dir() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return fs::path(x);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".config";
}

std::string display_path(const fs::path& p) { return lossy_utf8(p.native()); }

namespace {
std::string errno_text(int e) { return std::error_code(e, std::system_category()).message(); }
}  // namespace

std::expected<std::string, std::string> read_whole_file(const fs::path& p) {
  // O_NONBLOCK: a FIFO put in the file's place must not hold the open until a writer comes.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(errno_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno_text(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  const std::string too_large = "larger than " + std::to_string(MAX_READ_BYTES / (1024 * 1024)) + " MiB";
  if (static_cast<std::uintmax_t>(st.st_size) > MAX_READ_BYTES) return std::unexpected(too_large);
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) break;
    // The size can change between the look and the read.
    if (data.size() + static_cast<std::size_t>(n) > MAX_READ_BYTES) return std::unexpected(too_large);
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

Result<fs::path> settings_dir() {
  auto dir = config_dir();
  if (!dir) return fail(AppError::NoHomeDir{});
  return *dir / "colima-vindle";
}

// ---- decoding ----

namespace {
constexpr std::string_view kMember = "colima_binary_path";
constexpr int kRecursionLimit = 128;

std::string reader_text(const std::exception& e) {
  std::string_view w = e.what();
  if (w.starts_with("[json.exception.")) {
    auto close = w.find("] ");
    if (close != std::string_view::npos) w.remove_prefix(close + 2);
  }
  return std::string(w);
}

// Streams the file's JSON: duplicate members of the top-level object are seen here, where a parsed
// object would already have kept only one of them.
class SettingsReader final : public nlohmann::json_sax<Json> {
 public:
  Settings settings;
  std::optional<std::string> error;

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
  bool key(string_t& k) override {
    if (depth_ == 1 && top_ == Top::object && k == kMember) {
      if (seen_) return fail(json::duplicate_field(kMember));
      seen_ = true;
      member_next_ = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return fail(reader_text(e));
  }

 private:
  enum class Top { none, object, array };
  int depth_ = 0;
  Top top_ = Top::none;
  std::size_t elements_ = 0;
  bool seen_ = false;
  bool member_next_ = false;

  bool fail(std::string e) {
    if (!error) error = std::move(e);
    return false;
  }
  bool take_path(const Json& v) {
    if (v.is_null()) settings.colima_binary_path.reset();
    else if (v.is_string()) settings.colima_binary_path = v.get<std::string>();
    else return fail(json::invalid_type(v, "a string"));
    return true;
  }
  // A value begins at the current depth.
  bool value(const Json& v) {
    if (depth_ == 0) {
      if (v.is_object()) top_ = Top::object;
      else if (v.is_array()) top_ = Top::array;
      else return fail(json::invalid_type(v, "struct Settings"));
    } else if (depth_ == 1 && top_ == Top::object && member_next_) {
      member_next_ = false;
      return take_path(v);
    } else if (depth_ == 1 && top_ == Top::array) {
      if (++elements_ == 1) return take_path(v);
    }
    return true;
  }
  bool scalar(const Json& v) { return value(v); }
  bool open(const Json& kind) {
    if (!value(kind)) return false;
    if (++depth_ > kRecursionLimit) return fail("recursion limit exceeded");
    return true;
  }
  bool close() {
    --depth_;
    if (depth_ == 0 && top_ == Top::array && elements_ > 1)
      return fail(json::invalid_length(elements_, "fewer elements in array"));
    return true;
  }
};
}  // namespace

json::Decoded<Settings> decode_settings_text(std::string_view text) {
  SettingsReader reader;
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& e) {
    if (!reader.error) reader.error = reader_text(e);
  }
  if (reader.error) return std::unexpected(*reader.error);
  if (!ok) return std::unexpected(std::string("invalid JSON"));
  return reader.settings;
}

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
    if (v.size() > 1) return std::unexpected(json::invalid_length(v.size(), "fewer elements in array"));
    return path_of(v[0]);
  }
  return std::unexpected(json::invalid_type(v, "struct Settings"));
}

std::string encode_settings(const Settings& s) {
  std::string value = s.colima_binary_path ? Json(*s.colima_binary_path).dump() : "null";
  return "{\n  \"colima_binary_path\": " + value + "\n}";
}

std::string settings_to_json(const Settings& s) {
  std::string value = s.colima_binary_path
                          ? Json(*s.colima_binary_path).dump(-1, ' ', false, Json::error_handler_t::replace)
                          : "null";
  return "{\"colima_binary_path\":" + value + "}";
}

// ---- the file ----

Result<Settings> read_settings() {
  auto dir = settings_dir();
  if (!dir) return fail(dir.error());
  fs::path path = *dir / "settings.json";
  struct stat st {};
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
  std::lock_guard lock(WRITE_LOCK);
  auto dir = settings_dir();
  if (!dir) return fail(dir.error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) {
    // The library makes up "Not a directory" for a name that is taken by a file; the system's own
    // mkdir gives the cause a user would see from any other program.
    std::error_code unused;
    if (auto st = fs::status(*dir, unused); fs::exists(st) && !fs::is_directory(st) && ::mkdir(dir->c_str(), 0777) != 0)
      ec = std::error_code(errno, std::system_category());
    return fail(AppError::SettingsIo{"mkdir " + display_path(*dir) + ": " + ec.message()});
  }
  auto again = settings_dir();
  if (!again) return fail(again.error());
  fs::path target = *again / "settings.json";
  fs::path tmp = *dir / "settings.json.tmp";

  std::string text;
  try {
    text = encode_settings(settings);
  } catch (const std::exception& e) {
    return fail(AppError::SettingsIo{"serialize: " + reader_text(e)});
  }
  // A file that the reader would refuse would fail every later read, and the search with it.
  if (text.size() > MAX_READ_BYTES)
    return fail(
        AppError::SettingsIo{"serialize: larger than " + std::to_string(MAX_READ_BYTES / (1024 * 1024)) + " MiB"});

  // A stale temporary goes first, and the new one is made afresh: whatever stood at that name (a
  // link above all, whose target would otherwise be overwritten) is never written through.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return fail(AppError::SettingsIo{"create tmp: " + errno_text(errno)});
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(AppError::SettingsIo{"create tmp: " + errno_text(errno)});
  std::size_t done = 0;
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
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return fail(AppError::SettingsIo{"sync tmp: " + errno_text(e)});
  }
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(AppError::SettingsIo{"rename: " + errno_text(errno)});
  return {};
}

Result<Settings> get_settings() { return read_settings(); }

Result<Settings> update_settings(Settings settings) {
  if (settings.colima_binary_path && is_this_program(*settings.colima_binary_path))
    return fail(AppError::SettingsIo{display_path(*settings.colima_binary_path) + " is this program, not colima"});
  if (auto w = write_settings(settings); !w) return fail(w.error());
  invalidate_binary_cache();
  return settings;
}

}  // namespace vindle::colima
