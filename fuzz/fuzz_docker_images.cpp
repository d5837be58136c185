// The engine's images list answer, mapped to the page's reply: any bytes, no crash.
#include "docker/images.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reply = vindle::docker::image_list_reply(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)reply;
  return 0;
}
