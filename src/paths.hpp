#pragma once
// Where the user's files are, how the program reads them, and how it names them in a message.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vindle {

// The user's home directory: HOME, else the account's entry.
std::optional<std::filesystem::path> home_dir();
// XDG_CONFIG_HOME when absolute, else ~/.config.
std::optional<std::filesystem::path> config_dir();
// A path as text, with bytes that are not UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& p);
// Files that the program reads are a few hundred bytes; anything past this is not one of them.
inline constexpr std::uintmax_t MAX_READ_BYTES = 1024 * 1024;
// The whole file's bytes, or why they cannot be had: the system's error text, "not a regular
// file" (a FIFO, a device, a socket: the read never waits for one), or "larger than 1 MiB".
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& p);

}  // namespace vindle
