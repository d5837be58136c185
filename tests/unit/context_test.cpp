/*
 * Builds the application context from the embedded assets and pins what it must hold: product and
 * version texts, the package's parsed version, a single fully specified main window, a permission
 * check and the decoded default window icon. A separate test covers parse_semver. Each test builds
 * its own context, so none depends on the order in which the others run.
 */
#include "context.hpp"

#include "permissions.hpp"

#include <gtest/gtest.h>

namespace vindle::context {
namespace {

TEST(AppContext, ConfigurationAndPackage) {
  // The result carries either the context or an error text, which is printed when building fails.
  auto ctx = build_app_context(shell::embedded_assets());
  ASSERT_TRUE(ctx.has_value()) << ctx.error();
  const Config& c = ctx->config;
  EXPECT_EQ(c.product_name, "Colima Vindle");
  EXPECT_EQ(c.version, "1.0.1-rc1");
  EXPECT_FALSE(c.identifier.empty());
  EXPECT_FALSE(c.csp.has_value());
  EXPECT_FALSE(c.dev_csp.has_value());
  EXPECT_TRUE(c.capabilities.empty());
  EXPECT_FALSE(c.with_global_page_api);
  EXPECT_FALSE(c.macos_private_api);
  EXPECT_FALSE(c.gtk_app_id_from_identifier);
  EXPECT_FALSE(c.tray_icon_in_config);
  EXPECT_EQ(c.frontend_dist, "../dist");
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                      "icons/icon.icns", "icons/icon.ico"}));

  const PackageInfo& p = ctx->package;
  EXPECT_EQ(p.name, "Colima Vindle");
  EXPECT_EQ(p.package_name, "colima-vindle");
  // The package version is the config's "1.0.1-rc1" split into its parts.
  EXPECT_EQ(p.version.major, 1u);
  EXPECT_EQ(p.version.minor, 0u);
  EXPECT_EQ(p.version.patch, 1u);
  EXPECT_EQ(p.version.pre, "rc1");
  EXPECT_FALSE(p.authors.empty());
  EXPECT_FALSE(p.description.empty());

  ASSERT_NE(ctx->permissions, nullptr);
  EXPECT_TRUE(permissions::is_allowed(*ctx->permissions, "plugin:window|start_dragging", "main", true));
  // Comparing data() pointers checks that the context refers to the embedded asset bytes
  // themselves, not to a copy.
  EXPECT_EQ(ctx->assets.data(), shell::embedded_assets().data());
}

TEST(AppContext, TheOneWindow) {
  auto ctx = build_app_context(shell::embedded_assets());
  ASSERT_TRUE(ctx.has_value());
  ASSERT_EQ(ctx->config.windows.size(), 1u);
  const WindowConfig& w = ctx->config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Colima Vindle");
  EXPECT_EQ(w.inner_size.width, 1200);
  EXPECT_EQ(w.inner_size.height, 780);
  ASSERT_TRUE(w.min_inner_size.has_value());
  EXPECT_EQ(w.min_inner_size->width, 900);
  EXPECT_EQ(w.min_inner_size->height, 600);
  EXPECT_FALSE(w.max_inner_size.has_value());
  EXPECT_FALSE(w.x.has_value());
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.create && w.visible && w.focus && w.focusable);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.decorations && w.shadow && w.drag_drop);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent);
  EXPECT_FALSE(w.always_on_top || w.always_on_bottom || w.visible_on_all_workspaces || w.skip_taskbar ||
               w.content_protected);
  EXPECT_FALSE(w.incognito || w.zoom_hotkeys || w.browser_extensions || w.https_scheme || w.devtools);
  EXPECT_FALSE(w.theme.has_value());
  EXPECT_EQ(w.title_bar_style, TitleBarStyle::overlay);
  EXPECT_TRUE(w.hidden_title);
  // Each of these optional members converts to false only when absent, so the check demands that
  // all of them are unset.
  EXPECT_FALSE(w.background_color || w.user_agent || w.proxy_url || w.parent || w.window_class || w.data_directory ||
               w.additional_browser_args);
}

TEST(AppContext, DefaultWindowIconIsAnOpaqueHouseOnClear) {
  auto ctx = build_app_context(shell::embedded_assets());
  ASSERT_TRUE(ctx.has_value());
  const Icon& i = ctx->default_window_icon;
  // The icon is 32 by 32 RGBA, so it needs 32 * 32 * 4 = 4096 bytes.
  ASSERT_EQ(i.width, 32);
  ASSERT_EQ(i.height, 32);
  ASSERT_EQ(i.rgba.size(), 4096u);
  // Pixel (x, y) starts at byte (y * 32 + x) * 4, and alpha is its fourth byte. For (12, 26) that
  // is 844 * 4 + 3 = 3379.
  auto alpha = [&](int x, int y) { return i.rgba[static_cast<std::size_t>((y * 32 + x) * 4 + 3)]; };
  EXPECT_EQ(alpha(0, 0), 0);      // corner: clear
  EXPECT_EQ(alpha(12, 26), 255);  // wall beside the door: solid
  EXPECT_EQ(alpha(16, 26), 0);    // the door is cut out
  // The red, green and blue bytes of the same solid wall pixel that the alpha check above found
  // opaque.
  EXPECT_EQ(i.rgba[(26 * 32 + 12) * 4 + 0], 0x2e);
  EXPECT_EQ(i.rgba[(26 * 32 + 12) * 4 + 1], 0x8b);
  EXPECT_EQ(i.rgba[(26 * 32 + 12) * 4 + 2], 0xf0);
}

// A valid version has exactly three numeric parts without leading zeros and an optional
// pre-release after '-'. Its dot-separated identifiers must be non-empty, use only letters, digits
// and hyphens, and have no leading zero when numeric. Build text after '+' is optional, and there
// "001" is accepted.
TEST(SemVer, Parse) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t major, minor, patch;
    const char* pre;
    const char* build;
  };
  const Case cases[] = {
      {"1.0.1-rc1", true, 1, 0, 1, "rc1", ""},
      {"0.0.0", true, 0, 0, 0, "", ""},
      {"10.20.30-alpha.1+build.5", true, 10, 20, 30, "alpha.1", "build.5"},
      {"1.2.3+001", true, 1, 2, 3, "", "001"},
      {"1.0", false, 0, 0, 0, "", ""},
      {"1.0.1.2", false, 0, 0, 0, "", ""},
      {"01.0.1", false, 0, 0, 0, "", ""},
      {"1.0.1-", false, 0, 0, 0, "", ""},
      {"1.0.1-rc..1", false, 0, 0, 0, "", ""},
      {"1.0.1-01", false, 0, 0, 0, "", ""},
      {"1.0.x", false, 0, 0, 0, "", ""},
      {"1.0.1-rc_1", false, 0, 0, 0, "", ""},
      {"", false, 0, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_semver(c.text);
    ASSERT_EQ(v.has_value(), c.ok);
    // Failing rows carry zeros and empty texts only to fill the struct; nothing past this line is
    // checked for them.
    if (!c.ok) continue;
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre, c.pre);
    EXPECT_EQ(v->build, c.build);
  }
}

}  // namespace
}  // namespace vindle::context
