#pragma once
// The application context that the window shell runs with: configuration, the window "main",
// the embedded page assets, the default window icon, package information and the page's grant.
// Everything is fixed when the program is built.

#include "shell/assets.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::permissions {
struct PermissionData;
}

namespace vindle::context {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // "rc1"; empty when there is none
  std::string build;  // build metadata after "+"; empty when there is none
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" with the rules of semantic versioning.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

struct Size {
  int width = 0, height = 0;
};

enum class TitleBarStyle { visible, transparent, overlay };

struct WindowConfig {
  std::string label;
  std::string url;  // the embedded asset the window starts on
  std::string title;
  Size inner_size;
  std::optional<Size> min_inner_size;
  std::optional<Size> max_inner_size;
  std::optional<int> x, y;
  bool center = false;
  bool create = true, visible = true, focus = true, focusable = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool skip_taskbar = false, content_protected = false;
  std::optional<std::string> theme;  // none: the desktop's
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  bool hidden_title = false;
  bool drag_drop = true;
  bool incognito = false, zoom_hotkeys = false, browser_extensions = false, https_scheme = false;
  bool devtools = false;
  std::optional<std::string> background_color, user_agent, proxy_url, parent, window_class, data_directory,
      additional_browser_args;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::optional<std::string> csp, dev_csp;  // none: nothing restricts the page
  std::vector<std::string> capabilities;    // none in the configuration
  bool with_global_page_api = false;
  bool macos_private_api = false;
  bool gtk_app_id_from_identifier = false;
  std::string frontend_dist;
  std::string dev_url;
  std::vector<std::string> bundle_icons;
  bool tray_icon_in_config = false;
};

struct Icon {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, 8-bit RGBA
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  Config config;
  shell::AssetTable assets;
  Icon default_window_icon;
  PackageInfo package;
  std::shared_ptr<const permissions::PermissionData> permissions;
};

// Builds the context from the fixed values and `assets`; an error names the value that failed.
std::expected<AppContext, std::string> build_app_context(shell::AssetTable assets);

}  // namespace vindle::context
