// The event stream: bytes cut into records (at a cut the input chooses), each record decoded into
// the payload of "docker:event". Any bytes, no crash; every payload is valid JSON.
#include "docker/streams.hpp"
#include "docker/system.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t cut = stream.empty() ? 0 : data[0] % (stream.size() + 1);
  vindle::docker::JsonRecordSplitter splitter;
  std::vector<std::string> records;
  splitter.feed(stream.substr(0, cut), records);
  splitter.feed(stream.substr(cut), records);
  if (auto rest = splitter.take_rest(); !rest.empty()) records.push_back(rest);
  for (const auto& text : records) {
    auto doc = vindle::json::Json::parse(text, nullptr, false);
    if (doc.is_discarded()) continue;
    if (auto payload = vindle::docker::event_payload_from_engine(doc)) {
      if (vindle::json::Json::parse(*payload, nullptr, false).is_discarded()) std::abort();
    }
  }
  return 0;
}
