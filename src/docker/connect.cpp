/*
 * Finds the Docker engine's address. DOCKER_HOST comes first, when it is valid UTF-8 and names a
 * unix, tcp or http endpoint. Otherwise the search looks for a docker.sock in the default Colima
 * directory, then in each subdirectory of .colima. Failures become AppError values: no home
 * directory, no socket found, or a path that is not UTF-8, shown quoted and escaped. docker_ping
 * builds on connect and a fetch of /_ping.
 */
#include "docker/connect.hpp"
#include "paths.hpp"
#include "text/utf8.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <cstdlib>

namespace vindle::docker {

namespace fs = std::filesystem;

namespace {

// The path between double quotes, with quotes, backslashes, control bytes and bytes that are not
// UTF-8 escaped.
std::string quoted_path(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  // Writes a byte as \x and two lowercase hex digits; for example, 0x1B becomes \x1b.
  auto hex = [&](unsigned char b) {
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[b >> 4];
    out += digits[b & 0xF];
  };
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      hex(c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A valid sequence starting here as it is; otherwise escape one byte.
    const auto seq = text::sequence_at(s.data() + i, s.data() + s.size());
    if (seq.valid) {
      out.append(s.substr(i, seq.length));
      i += seq.length;
    } else {
      hex(c);
      ++i;
    }
  }
  return out + "\"";
}

// Removes only the first occurrence, wherever it is; a string without it comes back unchanged.
std::string replace_first(std::string s, std::string_view what) {
  auto at = s.find(what);
  if (at != std::string::npos) s.erase(at, what.size());
  return s;
}

// The client's connection from DOCKER_HOST; nullopt when it gives none.
std::optional<Connection> connection_from_env() {
  const char* raw = std::getenv("DOCKER_HOST");
  if (!raw) return std::nullopt;
  std::string value(raw);
  if (value.starts_with("unix://")) {
    auto c = unix_connection(value.substr(7));
    // A missing unix socket gives nullopt here, so connect falls back to the Colima search instead
    // of failing.
    if (!c) return std::nullopt;
    return std::move(*c);
  }
  if (value.starts_with("tcp://") || value.starts_with("http://"))
    return tcp_connection(replace_first(replace_first(std::move(value), "tcp://"), "http://"));
  return std::nullopt;
}

bool metadata_ok(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);  // follows symbolic links; any kind of file counts
  return !ec && fs::exists(st);
}

}  // namespace

Result<Connection> connect() {
  // A DOCKER_HOST that is not valid UTF-8 is ignored, as if it were unset.
  if (const char* raw = std::getenv("DOCKER_HOST"); raw && text::valid_utf8(raw)) {
    if (auto c = connection_from_env()) return std::move(*c);
  }
  auto home = home_dir();
  if (!home) return fail(AppError::NoHomeDir{});
  fs::path first = *home / ".colima/default/docker.sock";
  std::optional<fs::path> chosen;
  if (metadata_ok(first)) {
    chosen = first;
  } else {
    std::error_code ec;
    // An error while opening or advancing the iterator ends the search quietly; the first
    // subdirectory with a docker.sock wins.
    fs::directory_iterator it(*home / ".colima", ec);
    if (!ec) {
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        fs::path candidate = it->path() / "docker.sock";
        if (metadata_ok(candidate)) {
          chosen = candidate;
          break;
        }
      }
    }
  }
  // The error names the default socket path even when subdirectories were searched.
  if (!chosen) return fail(AppError::SocketNotFound{first.string()});
  const std::string& path = chosen->native();
  if (!text::valid_utf8(path)) return fail(AppError::InvalidPath{quoted_path(path)});
  auto c = unix_connection(path);
  if (!c) return fail(docker_error(std::move(c.error())));
  return std::move(*c);
}

boost::asio::awaitable<bool> ping_internal() {
  auto c = connect();
  if (!c) co_return false;
  // Named before co_await: g++ 12 destroys a braced temporary that owns memory twice there.
  Request ping{"GET", "/_ping"};
  auto body = co_await fetch(std::move(*c), std::move(ping));
  // Any success answer counts as reachable; the body itself is not examined.
  co_return body.has_value();
}

boost::asio::awaitable<bool> docker_ping() { co_return co_await ping_internal(); }

}  // namespace vindle::docker
