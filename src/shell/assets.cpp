/*
 * Looks up, decompresses and types the embedded page assets. Lookup is an exact, linear match on
 * the stored path. Expansion decodes the Brotli bytes into a buffer of the table's size and fails
 * unless the output fills it exactly. The content type comes from the lowercased extension of the
 * last path segment.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace vindle::shell {

const Asset* find_asset(AssetTable table, std::string_view path) {
  auto it = std::find_if(table.begin(), table.end(), [&](const Asset& a) { return a.path == path; });
  return it == table.end() ? nullptr : &*it;
}

std::expected<std::string, std::string> expand(const Asset& asset) {
  std::string out(asset.size, '\0');
  std::size_t out_size = out.size();
  // A buffer too small for the output makes decoding fail, and a shorter output is caught below,
  // so any size mismatch ends in an error.
  auto r =
      BrotliDecoderDecompress(asset.data.size(), asset.data.data(), &out_size, reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS) { return std::unexpected("cannot expand " + std::string(asset.path)); }
  if (out_size != asset.size) {
    return std::unexpected("cannot expand " + std::string(asset.path) + ": size differs from the table");
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> types{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  // The extension comes from the last segment only: "/v1.2/readme" has none and gets octet-stream,
  // while "/Fonts/A.WOFF2" gives ".woff2" and so "font/woff2".
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext;
    for (char c : name.substr(dot)) ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [e, type] : types) {
      if (e == ext) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace vindle::shell
