/*
 * Builds the fixed application context: configuration, the main window, package information,
 * permission data, the given asset table and a 32-pixel icon drawn in code. `parse_semver` splits
 * off the build part, then the pre-release part, then checks three numbers, and each step returns
 * its first error text. `build_app_context` turns a failed version or address check into an error
 * naming that value. The icon is drawn by sampling a house shape on a 44-unit grid 16 times per
 * pixel to set each pixel's alpha.
 */
#include "context.hpp"

#include "permissions.hpp"

#include <glib.h>

#include <charconv>
#include <cmath>

namespace vindle::context {

namespace {

// Parsed again by `build_app_context`: major 1, minor 0, patch 1, pre-release "rc1".
constexpr std::string_view kVersion = "1.0.1-rc1";
constexpr std::string_view kDevUrl = "http://localhost:1420";

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Rejects an empty text, and a leading zero unless the number is "0" itself. `from_chars` must use
// every byte, so "1a" fails, and so does "-1" for an unsigned type; a number too large for 64 bits
// gives an error code and is reported as invalid.
std::expected<std::uint64_t, std::string> parse_number(std::string_view s, std::string_view what) {
  if (s.empty()) return std::unexpected("empty " + std::string(what) + " version number");
  if (s.size() > 1 && s[0] == '0') return std::unexpected("leading zero in " + std::string(what) + " version number");
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size())
    return std::unexpected("invalid " + std::string(what) + " version number");
  return v;
}

// Dot-separated identifiers of a pre-release or build part.
std::expected<void, std::string> check_identifiers(std::string_view s, bool numeric_without_leading_zero) {
  // Catches a trailing separator: "1.0.0-" reaches this check with an empty text.
  if (s.empty()) return std::unexpected("empty identifier");
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    auto id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty identifier between dots, as in "rc..1", is refused.
    if (id.empty()) return std::unexpected("empty identifier");
    bool numeric = true;
    for (char c : id) {
      if (!is_identifier_char(c)) return std::unexpected("unexpected character in identifier");
      if (c < '0' || c > '9') numeric = false;
    }
    // Applies only when the caller asks for it (the pre-release part). "0" passes, "01" fails; a
    // build part such as "001" is allowed.
    if (numeric_without_leading_zero && numeric && id.size() > 1 && id[0] == '0') {
      return std::unexpected("leading zero in pre-release identifier");
    }
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

// The house of the application icon, on the 44-unit grid of the tray figure.
bool in_house(double u, double v) {
  // The roof's half-width grows from 0.5 at v=7 by 0.8 per unit; at v=27 it is 16.5, spanning u 6
  // to 39, the same as the body.
  bool roof = v >= 7 && v < 28 && std::abs(u - 22.5) <= 0.5 + (v - 7) * 16 / 20;
  bool chimney = u >= 28 && u < 33 && v >= 10 && v < 28;
  bool body = v >= 28 && v < 39 && u >= 6 && u < 39;
  bool door = u >= 19 && u < 26 && v >= 28 && v < 39;
  bool window = v >= 29 && v < 34 && ((u >= 10 && u < 15) || (u >= 30 && u < 35));
  // The door and the windows are cut out of the filled shape.
  return (roof || chimney || body) && !door && !window;
}

Icon draw_icon(int size) {
  // The pixel buffer starts zeroed, four bytes per pixel.
  Icon icon{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size * size * 4))};
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int hits = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          // Sample (sx, sy) sits at the centre of its quarter of the pixel; at size 32 each pixel
          // covers 1.375 grid units.
          double u = (x + (sx + 0.5) / 4) * 44 / size;
          double v = (y + (sy + 0.5) / 4) * 44 / size;
          hits += in_house(u, v);
        }
      }
      auto* px = &icon.rgba[static_cast<std::size_t>((y * size + x) * 4)];
      // The colour bytes are the same in every pixel; only the alpha byte carries the shape.
      px[0] = 0x2e;
      px[1] = 0x8b;
      px[2] = 0xf0;
      // Rounds hits/16 to the nearest step of 255: 16 hits give 255, 8 give 128, none give 0.
      px[3] = static_cast<std::uint8_t>((hits * 255 + 8) / 16);
    }
  }
  return icon;
}

WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Colima Vindle";
  w.inner_size = {1200, 780};
  w.min_inner_size = Size{900, 600};
  // Both only matter on macOS; Linux keeps the desktop's title bar.
  w.title_bar_style = TitleBarStyle::overlay;
  w.hidden_title = true;
  return w;
}

}  // namespace

// "+" is split off first because build metadata may contain "-". For "1.0.1-rc1" there is no "+";
// the first "-" gives the pre-release "rc1" (so in "1.0.0-a-b" it is "a-b"), leaving "1.0.1".
std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer v;
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = text.substr(plus + 1);
    if (auto ok = check_identifiers(build, false); !ok) return std::unexpected(ok.error());
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = text.substr(dash + 1);
    if (auto ok = check_identifiers(pre, true); !ok) return std::unexpected(ok.error());
    v.pre = std::string(pre);
    text = text.substr(0, dash);
  }
  auto d1 = text.find('.');
  auto d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  if (d2 == std::string_view::npos || text.find('.', d2 + 1) != std::string_view::npos) {
    return std::unexpected("expected three version numbers: " + std::string(text));
  }
  auto major = parse_number(text.substr(0, d1), "major");
  if (!major) return std::unexpected(major.error());
  auto minor = parse_number(text.substr(d1 + 1, d2 - d1 - 1), "minor");
  if (!minor) return std::unexpected(minor.error());
  auto patch = parse_number(text.substr(d2 + 1), "patch");
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::expected<AppContext, std::string> build_app_context(shell::AssetTable assets) {
  AppContext ctx;
  Config& c = ctx.config;
  c.product_name = "Colima Vindle";
  c.version = std::string(kVersion);
  c.identifier = "dev.vindle.colima";
  c.windows.push_back(main_window());
  c.frontend_dist = "../dist";
  c.dev_url = std::string(kDevUrl);
  // The development address must pass glib's URI check before the context is used.
  if (!g_uri_is_valid(c.dev_url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    return std::unexpected("the development address is not a URL: " + c.dev_url);
  }
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};

  auto version = parse_semver(kVersion);
  if (!version) return std::unexpected("invalid version " + std::string(kVersion) + ": " + version.error());
  ctx.package = PackageInfo{"Colima Vindle", std::move(*version), "The Colima Vindle developers", VINDLE_DESCRIPTION,
                            "colima-vindle"};

  ctx.permissions = permissions::build_permission_data();
  ctx.assets = assets;
  // The default window icon is drawn at 32 by 32 pixels.
  ctx.default_window_icon = draw_icon(32);
  return ctx;
}

}  // namespace vindle::context
