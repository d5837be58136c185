/*
 * Turns accelerator texts into GDK key values and modifier masks, and builds GTK menu items and
 * menus that keep their own widget references. make_text_entry makes an item on its own, and
 * build_menu puts it into at most one menu after checking every id, before any GTK object is made.
 * Both kinds of Impl release their widgets on the main thread. Activation reaches the menu's
 * handler by item id through a weak pointer, so a signal after the menu is gone does nothing.
 */
#include "shell/menu.hpp"

#include "shell/gobject.hpp"
#include "shell/main_thread.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace vindle::shell {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Drops a reference on the main thread, which alone may finalise a widget.
template <class T>
void unref_on_main(GObjectPtr<T> object) {
  if (!object) return;
  // Moving the handle into the task and resetting it there drops the reference on the main thread;
  // when posted from the main thread it may drop at once.
  post_to_main([object = std::move(object)]() mutable { object = {}; });
}

}  // namespace

// Every part before the last is a modifier, matched without regard to case; the last part is the
// key. "Ctrl+Shift+S" gives the control and shift masks with the keyval of "s".
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  Accelerator acc;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // For "Ctrl++" the first "+" (index 4) splits off "Ctrl", and the second, being last, is kept as
  // the key "+".
  while (true) {
    auto plus = text.find('+', start);
    // A trailing "+" after another "+" is the key itself ("Ctrl++").
    if (plus == std::string_view::npos || plus == text.size() - 1) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  // Only an empty text leaves an empty key here; "Ctrl+" stays one part and is looked up below as
  // a key name.
  if (parts.empty() || parts.back().empty())
    return std::unexpected("invalid accelerator `" + std::string(text) + "`: no key");
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string m = lower(parts[i]);
    if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control" || m == "cmd" || m == "command") {
      acc.modifiers |= GDK_CONTROL_MASK;
    } else if (m == "super" || m == "meta") {
      acc.modifiers |= GDK_SUPER_MASK;
    } else if (m == "shift") {
      acc.modifiers |= GDK_SHIFT_MASK;
    } else if (m == "alt" || m == "option") {
      acc.modifiers |= GDK_MOD1_MASK;
    } else {
      return std::unexpected("invalid accelerator `" + std::string(text) + "`: unknown modifier `" +
                             std::string(parts[i]) + "`");
    }
  }
  const std::string_view key = parts.back();
  if (key.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(key[0]);
    if (!std::isprint(c)) return std::unexpected("invalid accelerator `" + std::string(text) + "`: bad key");
    // A single character is lowercased before the lookup, so "Ctrl+S" and "Ctrl+s" bind the same
    // key; Shift has to be named as a modifier.
    acc.key = gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(c)));
  } else {
    std::string name(key);
    // An F followed by one or two digits gets a capital F, so "f5" is looked up as "F5"; other
    // names go to GDK as written.
    if ((name[0] == 'f' || name[0] == 'F') && name.size() <= 3 &&
        std::all_of(name.begin() + 1, name.end(), [](unsigned char c) { return std::isdigit(c); })) {
      name[0] = 'F';
    }
    acc.key = gdk_keyval_from_name(name.c_str());
    if (acc.key == GDK_KEY_VoidSymbol || acc.key == 0)
      return std::unexpected("invalid accelerator `" + std::string(text) + "`: unknown key `" + std::string(key) + "`");
  }
  return acc;
}

// Shared by every copy of a MenuItem; in_menu is set once build_menu places the item.
struct MenuItem::Impl {
  std::string id;
  GObjectPtr<GtkWidget> widget;  // our own reference
  std::optional<Accelerator> accelerator;
  bool in_menu = false;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  // The last copy of an item may go on any thread, so its widget reference is released on the main
  // thread.
  ~Impl() { unref_on_main(std::move(widget)); }
};

const std::string& MenuItem::id() const { return impl_->id; }

std::string MenuItem::text() const {
  const char* l = gtk_menu_item_get_label(GTK_MENU_ITEM(impl_->widget.get()));
  return l != nullptr ? l : "";
}

bool MenuItem::enabled() const { return gtk_widget_get_sensitive(impl_->widget.get()) != FALSE; }

std::optional<Accelerator> MenuItem::accelerator() const { return impl_->accelerator; }

std::expected<void, std::string> MenuItem::set_text(std::string_view text) const {
  // Destroying a menu destroys the items in it while their Impls still hold references, so the
  // setters check the widget first and report the item gone.
  if (!GTK_IS_MENU_ITEM(impl_->widget.get()) || gtk_widget_in_destruction(impl_->widget.get()))
    return std::unexpected("menu item `" + impl_->id + "` is gone");
  gtk_menu_item_set_label(GTK_MENU_ITEM(impl_->widget.get()), std::string(text).c_str());
  return {};
}

std::expected<void, std::string> MenuItem::set_enabled(bool enabled) const {
  if (!GTK_IS_MENU_ITEM(impl_->widget.get()) || gtk_widget_in_destruction(impl_->widget.get()))
    return std::unexpected("menu item `" + impl_->id + "` is gone");
  gtk_widget_set_sensitive(impl_->widget.get(), enabled ? TRUE : FALSE);
  return {};
}

std::expected<MenuItem, std::string> make_text_entry(std::string id, std::string text, bool enabled,
                                                     std::optional<std::string_view> accelerator) {
  // The accelerator is parsed before any widget exists, so a bad one creates nothing.
  if (id.empty()) return std::unexpected(std::string("menu item id is empty"));
  auto impl = std::make_shared<MenuItem::Impl>();
  if (accelerator) {
    auto acc = parse_accelerator(*accelerator);
    if (!acc) return std::unexpected(acc.error());
    impl->accelerator = *acc;
  }
  impl->id = std::move(id);
  // Plain label, no mnemonic: the texts are shown as given.
  impl->widget = GObjectPtr<GtkWidget>::adopt(gtk_menu_item_new_with_label(text.c_str()));
  gtk_widget_set_sensitive(impl->widget.get(), enabled ? TRUE : FALSE);
  return MenuItem(std::move(impl));
}

MenuEntry make_separator() { return Separator{}; }

struct Menu::Impl {
  GObjectPtr<GtkWidget> menu;             // our own reference
  GObjectPtr<GtkAccelGroup> accel_group;  // shows the accelerators beside the texts
  std::vector<MenuEntry> entries;
  Activation handler;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  // The menu is destroyed and both references dropped in one main-thread task, whatever thread the
  // last Menu copy goes on.
  ~Impl() {
    post_to_main([m = std::move(menu), g = std::move(accel_group)]() mutable {
      if (m) gtk_widget_destroy(m.get());
      m = {};
      g = {};
    });
  }
};

namespace {

// Holds the menu weakly: the menu's widget holds the item widget, which holds this, so a strong
// pointer would keep the menu alive in a cycle.
struct Activated {
  std::weak_ptr<Menu::Impl> menu;
  std::string id;
};

void on_item_activate(GtkMenuItem* item, gpointer data) noexcept {
  // A disabled entry is never acted on, whoever asks for its activation.
  if (!gtk_widget_is_sensitive(GTK_WIDGET(item))) return;
  auto* a = static_cast<Activated*>(data);
  auto menu = a->menu.lock();
  if (!menu || !menu->handler) return;
  try {
    menu->handler(a->id);
  } catch (...) {
    // A handler's failure must not unwind through GTK.
  }
}

void free_activated(gpointer data, GClosure*) noexcept { delete static_cast<Activated*>(data); }

}  // namespace

void Menu::on_activate(Activation handler) const { impl_->handler = std::move(handler); }

void* Menu::native() const { return impl_->menu.get(); }

const std::vector<MenuEntry>& Menu::entries() const { return impl_->entries; }

std::expected<Menu, std::string> build_menu(std::vector<MenuEntry> entries) {
  std::set<std::string, std::less<>> ids;
  for (const auto& e : entries) {
    if (const auto* item = std::get_if<MenuItem>(&e)) {
      // A rejected list leaves every item as it was, since nothing is marked or built until all
      // ids are unique and free; two items with id "save" fail here.
      if (item->impl()->in_menu) return std::unexpected("menu item `" + item->id() + "` already belongs to a menu");
      if (!ids.insert(item->id()).second) return std::unexpected("duplicate menu item id `" + item->id() + "`");
    }
  }
  auto impl = std::make_shared<Menu::Impl>();
  impl->menu = GObjectPtr<GtkWidget>::adopt(gtk_menu_new());
  impl->accel_group = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
  gtk_menu_set_accel_group(GTK_MENU(impl->menu.get()), impl->accel_group.get());
  for (const auto& e : entries) {
    GtkWidget* w = nullptr;
    if (const auto* item = std::get_if<MenuItem>(&e)) {
      w = item->impl()->widget.get();
      item->impl()->in_menu = true;
      if (const auto& acc = item->impl()->accelerator) {
        // The key emits the item's "activate" signal, so it takes the same path as a click,
        // including the sensitivity check in on_item_activate.
        gtk_widget_add_accelerator(w, "activate", impl->accel_group.get(), acc->key,
                                   static_cast<GdkModifierType>(acc->modifiers), GTK_ACCEL_VISIBLE);
      }
      g_signal_connect_data(w, "activate", G_CALLBACK(on_item_activate), new Activated{impl, item->id()},
                            free_activated, GConnectFlags{});
    } else {
      w = gtk_separator_menu_item_new();
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu.get()), w);
  }
  gtk_widget_show_all(impl->menu.get());
  // Storing the entries keeps the item Impls, and with them their widget references, alive as long
  // as the menu.
  impl->entries = std::move(entries);
  return Menu(std::move(impl));
}

}  // namespace vindle::shell
