// The engine's disk-usage and version answers: any bytes, no crash, and a success always encodes.
#include "docker/system.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto df = vindle::docker::system_df_from_engine(body)) (void)vindle::docker::to_json(*df);
  if (auto v = vindle::docker::version_from_engine(body)) (void)vindle::docker::to_json(*v);
  return 0;
}
