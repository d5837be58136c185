// The engine's volumes list answer, mapped to the page's reply: any bytes, no crash; where the
// quick walk answers, the full reader must give the very same reply.
#include "docker/volumes.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto quick = vindle::docker::volume_list_reply_quick(body);
  auto full = vindle::docker::volume_list_reply_full(body);
  if (quick && (!full || *full != *quick)) std::abort();
  return 0;
}
