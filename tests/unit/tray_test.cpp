/*
 * Tests the tray's standalone parts: the status texts and action flags chosen for each state
 * string, the stored icon's PNG bytes and the picture they decode to, and shell::Image decoding
 * and re-encoding. tray_icon_png supplies the bytes, and shell::Image::from_bytes decodes them
 * into row-major RGBA, 4 bytes per pixel, which to_png encodes back.
 */
#include "shell/tray_indicator.hpp"
#include "tray.hpp"
#include "tray_icon.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vindle::tray {
namespace {

TEST(TrayStatusTexts, ByStateAndAnswer) {
  struct Case {
    const char* state;
    bool docker;
    const char* colima_text;
    const char* docker_text;
    TrayActionFlags flags;
  };
  // The state alone picks the first text and the flags, and the boolean picks only the second
  // text. running sets the last two flags, stopped only the first, and unknown or not_installed
  // none. The profile appears only for running and stopped.
  const Case cases[] = {
      {"running", true, "\u25CF Colima: running \u00B7 default", "\u25CF Docker: connected", {false, true, true}},
      {"running", false, "\u25CF Colima: running \u00B7 default", "\u25CB Docker: not reachable", {false, true, true}},
      {"stopped", false, "\u25CB Colima: stopped \u00B7 default", "\u25CB Docker: not reachable", {true, false, false}},
      {"stopped", true, "\u25CB Colima: stopped \u00B7 default", "\u25CF Docker: connected", {true, false, false}},
      {"unknown", false, "? Colima: unknown", "\u25CB Docker: not reachable", {false, false, false}},
      {"not_installed", true, "\u2717 Colima: not installed", "\u25CF Docker: connected", {false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.state) + (c.docker ? " +docker" : " -docker"));
    auto t = tray_status_texts(c.state, "default", c.docker);
    EXPECT_EQ(t.colima, c.colima_text);
    EXPECT_EQ(t.docker, c.docker_text);
    EXPECT_EQ(tray_action_flags(c.state), c.flags);
  }
  // The profile is the status's own, not a fixed text.
  EXPECT_EQ(tray_status_texts("running", "work", true).colima, "\u25CF Colima: running \u00B7 work");
}

// The bytes of the image as stored: a PNG with an indexed palette.
TEST(TrayIcon, StoredAsIndexedPng) {
  auto png = tray_icon_png();
  // 33 bytes are the 8-byte signature plus the IHDR chunk (4 length, 4 type, 13 data, 4 CRC), the
  // least a valid file can start with.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
  auto be32 = [&](std::size_t at) {
    return (unsigned(png[at]) << 24) | (unsigned(png[at + 1]) << 16) | (unsigned(png[at + 2]) << 8) | png[at + 3];
  };
  // IHDR data starts at offset 16: width at 16 and height at 20 as big-endian 32-bit values, then
  // bit depth at 24 and colour type at 25.
  EXPECT_EQ(be32(16), 44u);
  EXPECT_EQ(be32(20), 44u);
  EXPECT_EQ(png[25], 3) << "colour type: palette";
}

TEST(TrayIcon, DrawsTheHouse) {
  auto img = shell::Image::from_bytes(tray_icon_png());
  ASSERT_TRUE(img.has_value()) << img.error();
  ASSERT_EQ(img->width, 44);
  ASSERT_EQ(img->height, 44);
  auto at = [&](int row, int col) {
    // Pixel (row, col) starts at byte (row×44+col)×4, e.g. the apex (7, 22) starts at (308+22)×4 =
    // 1320.
    const auto* p = &img->rgba[(static_cast<std::size_t>(row) * 44 + static_cast<std::size_t>(col)) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  const std::array<int, 4> accent{0x2e, 0x8b, 0xf0, 255};
  struct Case {
    const char* name;
    int row, col;
    bool drawn;
  };
  const Case cases[] = {
      {"corner", 0, 0, false},
      {"above the apex", 6, 22, false},
      {"apex", 7, 22, true},
      {"beside the apex", 7, 21, false},
      {"eaves left", 27, 6, true},
      {"eaves right", 27, 38, true},
      {"outside the eaves", 27, 5, false},
      {"outside the eaves right", 27, 39, false},
      {"chimney top", 10, 28, true},
      {"chimney top right", 10, 32, true},
      {"beside the chimney", 10, 33, false},
      {"above the chimney", 9, 30, false},
      {"body left", 28, 6, true},
      {"body bottom right", 38, 38, true},
      {"below the body", 39, 20, false},
      {"door top", 28, 19, false},
      {"door bottom", 38, 25, false},
      {"beside the door", 38, 18, true},
      {"left window", 31, 12, false},
      {"right window", 31, 32, false},
      {"between the windows", 31, 22, false},
      {"below a window", 34, 12, true},
      {"left slope", 17, 14, true},
      {"outside the left slope", 17, 12, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto px = at(c.row, c.col);
    // Drawn pixels must be exactly the accent colour. Undrawn pixels are checked only for full
    // transparency, so their colour channels may hold anything.
    if (c.drawn) {
      EXPECT_EQ(px, accent);
    } else {
      EXPECT_EQ(px[3], 0);
    }
  }
  // One opaque colour and a fully transparent ground, nothing in between.
  for (std::size_t i = 0; i < img->rgba.size(); i += 4) {
    const int a = img->rgba[i + 3];
    ASSERT_TRUE(a == 0 || a == 255) << "pixel " << i / 4;
    if (a == 255) { ASSERT_EQ((std::array<int, 4>{img->rgba[i], img->rgba[i + 1], img->rgba[i + 2], a}), accent); }
  }
}

TEST(Image, DecodeFailures) {
  const unsigned char not_png[] = {'h', 'e', 'l', 'l', 'o'};
  auto bad = shell::Image::from_bytes(not_png);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("failed to decode image: ")) << bad.error();
  // 40 bytes keep the signature and IHDR chunk (33 bytes) but stop inside the next chunk's length
  // and type fields, so decoding must fail on the truncation.
  auto cut = shell::Image::from_bytes(tray_icon_png().first(40));
  EXPECT_FALSE(cut.has_value());
}

// What the indicator gets is the same picture.
TEST(Image, PngRoundTrip) {
  auto img = shell::Image::from_bytes(tray_icon_png());
  ASSERT_TRUE(img.has_value());
  auto png = img->to_png();
  ASSERT_TRUE(png.has_value()) << png.error();
  auto again = shell::Image::from_bytes(*png);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->width, 44);
  // Only size and pixels are compared, so to_png may encode differently from the stored indexed
  // file as long as the picture is the same.
  EXPECT_EQ(again->rgba, img->rgba);
}

}  // namespace
}  // namespace vindle::tray
