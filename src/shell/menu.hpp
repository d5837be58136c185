#pragma once
// Native menus: text entries with ids and separators in a GtkMenu. Every function here, and every
// member of MenuItem and Menu, must be called on the main thread (tasks go through shell::on_main);
// handles may be copied and released on any thread.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vindle::shell {

// A parsed accelerator: GDK key value and modifier mask.
struct Accelerator {
  unsigned key = 0;
  unsigned modifiers = 0;
  bool operator==(const Accelerator&) const = default;
};

// "CmdOrCtrl+Q" → Ctrl+Q. Modifiers: CmdOrCtrl, CommandOrControl, Ctrl, Control, Cmd, Command
// (Ctrl on this platform), Super, Shift, Alt, Option; the key: a letter, a digit, F1…F24 or a GDK key
// name. Case-insensitive; an error text for anything else.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// A handle to one text entry of a menu: changes through it show in the menu.
class MenuItem {
 public:
  struct Impl;
  explicit MenuItem(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  const std::string& id() const;
  std::string text() const;
  bool enabled() const;
  std::optional<Accelerator> accelerator() const;

  std::expected<void, std::string> set_text(std::string_view text) const;
  std::expected<void, std::string> set_enabled(bool enabled) const;

  const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

struct Separator {};

using MenuEntry = std::variant<MenuItem, Separator>;

// Creates a text entry. Fails for an empty id or an accelerator text that does not parse.
std::expected<MenuItem, std::string> make_text_entry(std::string id, std::string text, bool enabled,
                                                     std::optional<std::string_view> accelerator = std::nullopt);

MenuEntry make_separator();

// A menu built from entries in order; activating an entry calls the activation handler with the
// entry's id, on the main thread.
class Menu {
 public:
  struct Impl;
  using Activation = std::function<void(const std::string& id)>;

  explicit Menu(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  void on_activate(Activation handler) const;
  // The GtkMenu* (as a pointer to avoid GTK in this header).
  void* native() const;
  // The entries in order, separators included.
  const std::vector<MenuEntry>& entries() const;

 private:
  std::shared_ptr<Impl> impl_;
};

// Fails when an entry already belongs to a menu or two entries share an id.
std::expected<Menu, std::string> build_menu(std::vector<MenuEntry> entries);

}  // namespace vindle::shell
