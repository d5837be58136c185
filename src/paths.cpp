/*
 * Locates the user's home and configuration directories and reads small files whole into memory.
 * config_dir builds on home_dir, which tries HOME and then the account database. read_whole_file
 * opens without blocking, checks the file's type and size, and then reads until end of file under
 * the same size cap.
 */
#include "paths.hpp"

#include "text/utf8.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vindle {

namespace fs = std::filesystem;

std::optional<fs::path> home_dir() {
  // An empty HOME counts as unset, so the lookup falls through to the account entry.
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the limit is indeterminate, and the buffer then gets 16384 bytes; a
  // buffer too small makes getpwuid_r fail, which yields nullopt.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with found left null when the uid has no entry; an empty pw_dir is
  // refused, as an empty HOME is.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
    return fs::path(found->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> config_dir() {
  // A relative value such as "cfg" fails the '/' test and is ignored in favour of ~/.config.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return fs::path(x);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".config";
}

std::string display_path(const fs::path& p) { return text::lossy_utf8(p.native()); }

namespace {
std::string errno_text(int e) { return std::error_code(e, std::system_category()).message(); }
}  // namespace

std::expected<std::string, std::string> read_whole_file(const fs::path& p) {
  // O_NONBLOCK: a FIFO put in the file's place must not hold the open until a writer comes.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(errno_text(errno));
  // Closes the descriptor on every return below, error returns included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno_text(errno));
  // A directory reports the system's EISDIR text rather than "not a regular file".
  if (S_ISDIR(st.st_mode)) return std::unexpected(errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  const std::string too_large = "larger than " + std::to_string(MAX_READ_BYTES / (1024 * 1024)) + " MiB";
  // Refused before any byte is read; with the 1 MiB cap the text reads "larger than 1 MiB".
  if (static_cast<std::uintmax_t>(st.st_size) > MAX_READ_BYTES) return std::unexpected(too_large);
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read cut short by a signal is retried, and nothing already appended is lost.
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

}  // namespace vindle
