#pragma once
// The program's own settings file: settings.json in colima-vindle under the configuration directory.

#include "error.hpp"
#include "json/decode.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vindle::colima {

struct Settings {
  std::optional<std::string> colima_binary_path;
  bool operator==(const Settings&) const = default;
};

Result<std::filesystem::path> settings_dir();
Result<Settings> read_settings();
Result<void> write_settings(const Settings& settings);

// The file's text laid out with two blanks of indent and no final line break.
std::string encode_settings(const Settings& settings);  // may throw nlohmann's type_error on invalid UTF-8
// {"colima_binary_path": ...} as compact JSON text: the reply of the settings commands.
std::string settings_to_json(const Settings& settings);

// Decoding the file's bytes (duplicate members are detected) and a command argument.
json::Decoded<Settings> decode_settings_text(std::string_view text);
json::Decoded<Settings> decode_settings_value(const json::Json& value);

// The two settings commands.
Result<Settings> get_settings();
Result<Settings> update_settings(Settings settings);

}  // namespace vindle::colima
