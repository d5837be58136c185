#pragma once
// The page assets compiled into the program, stored Brotli-compressed and expanded when served.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::shell {

struct Asset {
  std::string_view path;                // with its leading "/": "/index.html"
  std::span<const unsigned char> data;  // the compressed bytes
  std::size_t size;                     // the expanded size
};

using AssetTable = std::span<const Asset>;

// The table generated from the page's build output at build time.
AssetTable embedded_assets();

// The asset stored under `path` exactly; null when there is none.
const Asset* find_asset(AssetTable table, std::string_view path);

// The expanded bytes of `asset`, or why they cannot be had.
std::expected<std::string, std::string> expand(const Asset& asset);

// The content type of a path by its extension; "application/octet-stream" for unknown ones.
std::string_view content_type_for(std::string_view path);

}  // namespace vindle::shell
