/*
 * Checks the embedded web assets against the build output directory. The table must list exactly
 * the files on disk, and each entry must expand back to that file's bytes. Large scripts must be
 * stored at under a third of their size, lookup must need the exact path, and damaged entries must
 * fail to expand. Content types must follow the file extension.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace vindle::shell {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The table holds exactly the files of the embedded build output, each expanding to its bytes.
TEST(EmbeddedAssets, EveryFileRoundTripsUnderItsPath) {
  const fs::path dist = VINDLE_EMBEDDED_DIST;
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    // Each path is made relative, slash-separated and prefixed with a slash, to match the form the
    // table uses.
    if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), dist).generic_string());
  }
  std::set<std::string> embedded;
  for (const auto& a : embedded_assets()) {
    SCOPED_TRACE(std::string(a.path));
    ASSERT_TRUE(a.path.starts_with("/"));
    embedded.insert(std::string(a.path));
    auto body = expand(a);
    ASSERT_TRUE(body.has_value()) << body.error();
    // The leading slash is stripped first, because appending an absolute path to dist would
    // replace dist entirely.
    EXPECT_EQ(*body, read(dist / std::string(a.path.substr(1))));
    // Comparing pointers checks that lookup returns this very entry, not just an equal one.
    EXPECT_EQ(find_asset(embedded_assets(), a.path), &a);
  }
  EXPECT_EQ(embedded, on_disk);
}

TEST(EmbeddedAssets, ScriptsAreStoredUnderAThirdOfTheirSize) {
  for (const auto& a : embedded_assets()) {
    // Smaller scripts and other file types are skipped; a 30000-byte script must be stored in
    // under 10000 bytes.
    if (!a.path.ends_with(".js") || a.size < 4096) continue;
    SCOPED_TRACE(std::string(a.path));
    EXPECT_LT(a.data.size() * 3, a.size);
  }
}

TEST(EmbeddedAssets, LookupIsByTheExactPath) {
  EXPECT_NE(find_asset(embedded_assets(), "/index.html"), nullptr);
  // A missing leading slash, a trailing slash, different letter case, a prefix, the empty path and
  // the bare root must all miss.
  for (const char* p : {"index.html", "/index.html/", "/INDEX.HTML", "/index.htm", "", "/"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(find_asset(embedded_assets(), p), nullptr);
  }
}

TEST(EmbeddedAssets, DamagedBytesAreReportedNotServed) {
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  Asset bad{"/x.js", garbage, 100};
  EXPECT_FALSE(expand(bad).has_value());
  // A table whose size disagrees with the stream is damaged as well.
  const Asset* real = find_asset(embedded_assets(), "/index.html");
  ASSERT_NE(real, nullptr);
  // The real bytes paired with a claimed size one larger must fail as well.
  Asset wrong_size{real->path, real->data, real->size + 1};
  EXPECT_FALSE(expand(wrong_size).has_value());
}

TEST(ContentTypes, ByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Extensions match in any letter case, and a dot in a directory name does not count. Only the
  // last extension is looked at, so .tar.gz falls back to the generic type.
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-EgD1fje6.js", "text/javascript"},
      {"/assets/index-B5epg_Fb.css", "text/css"},
      {"/vindle.svg", "image/svg+xml"},
      {"/logo.png", "image/png"},
      {"/LOGO.PNG", "image/png"},
      {"/favicon.ico", "image/vnd.microsoft.icon"},
      {"/data.json", "application/json"},
      {"/README", "application/octet-stream"},
      {"/a.b/file", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(content_type_for(c.path), c.type);
  }
}

}  // namespace
}  // namespace vindle::shell
