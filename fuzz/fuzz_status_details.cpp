// libFuzzer: reading `colima status` text never fails, and what it finds is trimmed text of the input.
#include "colima/status.hpp"
#include "text/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {
void check(const std::optional<std::string>& v, const std::string& text) {
  if (!v) return;
  // Non-empty, trimmed at both ends, and a piece of the text itself.
  if (v->empty() || vindle::text::trim_unicode_space(*v) != *v || text.find(*v) == std::string::npos) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The fetch hands over the error stream with invalid bytes replaced.
  std::string text = vindle::text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  auto d = vindle::colima::parse_status_details(text);
  check(d.arch, text);
  check(d.runtime, text);
  return 0;
}
