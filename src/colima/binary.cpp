#include "colima/binary.hpp"

#include "colima/settings.hpp"
#include "runtime/process.hpp"

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <sys/stat.h>

namespace vindle::colima {

namespace {
struct Resolved {
  enum class State { not_resolved, not_found, found };
  State state = State::not_resolved;
  std::string path;
};

std::shared_mutex RESOLVED_BINARY_LOCK;
Resolved RESOLVED_BINARY;

bool is_regular_file(const std::string& p) {
  // A name holding a NUL is no path: the system would stop reading it there and test another file.
  if (p.find('\0') != std::string::npos) return false;
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A candidate that is usable as colima: a regular file, and not this program under another name.
bool usable(const std::string& p) { return is_regular_file(p) && !is_this_program(p); }

std::optional<std::string> search() {
  if (auto s = read_settings(); s && s->colima_binary_path && usable(*s->colima_binary_path))
    return *s->colima_binary_path;
  if (auto p = runtime::find_in_path("colima", is_this_program)) return p;
  for (const char* fixed : {"/usr/local/bin/colima", "/usr/bin/colima"})
    if (usable(fixed)) return std::string(fixed);
  return std::nullopt;
}
}  // namespace

bool is_this_program(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat self {
  }, st{};
  if (::stat("/proc/self/exe", &self) != 0 || ::stat(path.c_str(), &st) != 0) return false;
  return st.st_dev == self.st_dev && st.st_ino == self.st_ino;
}

Result<std::string> resolve_binary() {
  {
    std::shared_lock read(RESOLVED_BINARY_LOCK);
    switch (RESOLVED_BINARY.state) {
      case Resolved::State::found: return RESOLVED_BINARY.path;
      case Resolved::State::not_found: return fail(AppError::ColimaNotInstalled{});
      case Resolved::State::not_resolved: break;
    }
  }
  // No lock while searching: the file system may be slow, and readers must not wait for it.
  auto found = search();
  {
    std::unique_lock write(RESOLVED_BINARY_LOCK);
    if (found) RESOLVED_BINARY = {Resolved::State::found, *found};
    else RESOLVED_BINARY = {Resolved::State::not_found, {}};
  }
  if (!found) return fail(AppError::ColimaNotInstalled{});
  return *found;
}

void invalidate_binary_cache() {
  std::unique_lock write(RESOLVED_BINARY_LOCK);
  RESOLVED_BINARY = {};
}

}  // namespace vindle::colima
