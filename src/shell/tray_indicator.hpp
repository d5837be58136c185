#pragma once
// The tray icon: an indicator of the desktop's status-notifier area, through the indicator library
// opened at run time. Everything here runs on the main thread.

#include "shell/app.hpp"
#include "shell/menu.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::shell {

// A decoded image: straight (not premultiplied) RGBA rows, 4 bytes a pixel, no padding.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  // Decodes PNG (or any format gdk-pixbuf reads) from memory; the loader's text on failure.
  static std::expected<Image, std::string> from_bytes(std::span<const unsigned char> bytes);
  // Encodes as PNG.
  std::expected<std::vector<unsigned char>, std::string> to_png() const;
};

// Opens the indicator library ("libayatana-appindicator3.so.1", then "libappindicator3.so.1") and
// resolves the functions the tray uses, once; later calls answer the first outcome. The value is
// the name of the file that was opened.
std::expected<std::string, std::string> load_indicator_library();

struct MenuEvent {
  std::string id;  // the activated entry's id
};

using MenuEventHandler = std::function<void(const AppHandle& app, const MenuEvent& event)>;

class TrayIconBuilder {
 public:
  explicit TrayIconBuilder(std::string id) : id_(std::move(id)) {}

  TrayIconBuilder& icon(Image image);
  // Only meaningful where icons are tinted as templates; kept for completeness, no effect here.
  TrayIconBuilder& icon_as_template(bool on);
  // Shown by the tray host where it shows anything on hover (the indicator's title).
  TrayIconBuilder& tooltip(std::string text);
  TrayIconBuilder& menu(Menu menu);
  // Indicators open their menu on a click anyway; the flag is kept as given.
  TrayIconBuilder& menu_on_left_click(bool on);
  TrayIconBuilder& on_menu_event(MenuEventHandler handler);

  // Loads the library, writes the icon file, creates the indicator and registers it under the id
  // until release_tray_icons(); an icon with the same id is replaced.
  std::expected<void, std::string> build(const AppHandle& app);

 private:
  std::string id_;
  std::optional<Image> icon_;
  bool template_ = false;
  std::string tooltip_;
  std::optional<Menu> menu_;
  bool left_click_ = true;
  MenuEventHandler handler_;
};

// True when an icon is registered under `id`.
bool tray_icon_exists(std::string_view id);

// The path of the icon file handed to the indicator for `id` (empty when none).
std::string tray_icon_file(std::string_view id);

// Releases every registered icon (and with it its menu) and removes its icon files.
void release_tray_icons();

}  // namespace vindle::shell
