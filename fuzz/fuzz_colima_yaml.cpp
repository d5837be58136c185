// libFuzzer: colima.yaml decoding must answer (sizes or a reader's text) for any bytes.
#include "colima/config.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = vindle::colima::decode_colima_yaml(text);
  if (!r && r.error().empty()) __builtin_trap();  // every failure carries a text
  return 0;
}
