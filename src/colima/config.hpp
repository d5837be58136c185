#pragma once
// A profile's sizes from Colima's own colima.yaml (read only).

#include "error.hpp"
#include "json/decode.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vindle::colima {

struct ColimaConfig {
  std::uint32_t cpu = 2;
  std::uint32_t memory_gib = 2;
  std::uint32_t disk_gib = 60;
  bool operator==(const ColimaConfig&) const = default;
};

// What is taken from colima.yaml.
struct ColimaYaml {
  std::optional<std::uint32_t> cpu;
  std::optional<std::uint32_t> memory;
  std::optional<std::uint32_t> disk;
  bool operator==(const ColimaYaml&) const = default;
};

// {"cpu":..,"memory_gib":..,"disk_gib":..}
std::string config_to_json(const ColimaConfig& c);

// Not empty, not "." or "..", no "/" and no NUL.
bool is_plain_profile(std::string_view profile);

// Decodes the file's text; the error is the reader's text.
json::Decoded<ColimaYaml> decode_colima_yaml(std::string_view text);

// ~/.colima/<profile>/colima.yaml; defaults 2, 2, 60 for an absent file and for absent keys.
Result<ColimaConfig> read_config(std::string_view profile);

}  // namespace vindle::colima
