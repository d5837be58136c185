// The log demultiplexer: any bytes, in any kind, cut anywhere; no crash, and every item is valid
// UTF-8 that encodes as a JSON string.
#include "docker/engine_json.hpp"
#include "docker/streams.hpp"
#include "text/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  using Kind = vindle::docker::LogDemuxer::Kind;
  const Kind kinds[] = {Kind::unknown, Kind::multiplexed, Kind::raw};
  vindle::docker::LogDemuxer demux(kinds[data[0] % 3]);
  std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  std::size_t step = 1 + data[1] % 17;
  auto check = [](std::string_view item) {
    if (vindle::text::lossy_utf8(item) != item) std::abort();  // already replaced
    auto text = vindle::docker::quoted(item);
    if (vindle::json::Json::parse(text, nullptr, false).is_discarded()) std::abort();
  };
  for (std::size_t at = 0; at < body.size(); at += step) demux.feed(body.substr(at, step), check);
  demux.finish(check);
  return 0;
}
