#include "shell/tray_indicator.hpp"

#include "log/log.hpp"
#include "shell/gobject.hpp"

#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

namespace vindle::shell {

namespace {
constexpr std::string_view kTarget = "colima_vindle_lib::shell::tray";
}  // namespace

// ---- images ----

std::expected<Image, std::string> Image::from_bytes(std::span<const unsigned char> bytes) {
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  GError* raw = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &raw) != FALSE;
  GErrorPtr err(raw);
  // Closing is required even after a failed write; keep the first error.
  raw = nullptr;
  ok = (gdk_pixbuf_loader_close(loader.get(), ok ? &raw : nullptr) != FALSE) && ok;
  GErrorPtr close_err(raw);
  if (!err) err = std::move(close_err);
  GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (pb == nullptr) {
    std::string text = err ? err->message : "image could not be decoded";
    return std::unexpected("failed to decode image: " + text);
  }

  Image img;
  img.width = gdk_pixbuf_get_width(pb);
  img.height = gdk_pixbuf_get_height(pb);
  const int channels = gdk_pixbuf_get_n_channels(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  const bool alpha = gdk_pixbuf_get_has_alpha(pb) != FALSE;
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  img.rgba.resize(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 4);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      const guchar* s = px + y * stride + x * channels;
      std::uint8_t* d =
          &img.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width) + static_cast<std::size_t>(x)) *
                    4];
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = alpha ? s[3] : 255;
    }
  }
  return img;
}

std::expected<std::vector<unsigned char>, std::string> Image::to_png() const {
  if (width <= 0 || height <= 0 ||
      rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return std::unexpected(std::string("image has no pixels"));
  auto pb = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4, nullptr, nullptr));
  gchar* raw_buf = nullptr;
  gsize len = 0;
  GError* raw_err = nullptr;
  const bool ok = gdk_pixbuf_save_to_buffer(pb.get(), &raw_buf, &len, "png", &raw_err, nullptr) != FALSE;
  GCharPtr buf(raw_buf);
  GErrorPtr err(raw_err);
  if (!ok) {
    std::string text = err ? err->message : "unknown error";
    return std::unexpected("failed to encode image: " + text);
  }
  const auto* data = reinterpret_cast<const unsigned char*>(buf.get());
  return std::vector<unsigned char>(data, data + len);
}

// ---- the indicator library ----

namespace {

// Our own declarations of the few C functions used; the library is never linked.
using AppIndicator = void;
constexpr int CATEGORY_APPLICATION_STATUS = 0;
constexpr int STATUS_ACTIVE = 1;

struct IndicatorApi {
  AppIndicator* (*new_with_path)(const char* id, const char* icon_name, int category, const char* theme_path) = nullptr;
  void (*set_status)(AppIndicator*, int status) = nullptr;
  void (*set_menu)(AppIndicator*, GtkMenu* menu) = nullptr;
  void (*set_icon_full)(AppIndicator*, const char* icon_name, const char* icon_desc) = nullptr;
  void (*set_title)(AppIndicator*, const char* title) = nullptr;
};

constexpr const char* INDICATOR_LIBRARIES[] = {"libayatana-appindicator3.so.1", "libappindicator3.so.1"};

struct Loaded {
  IndicatorApi api;
  std::expected<std::string, std::string> outcome;
};

template <class Fn>
bool resolve(void* handle, const char* name, Fn& slot, std::string& missing) {
  void* sym = dlsym(handle, name);
  if (sym == nullptr) {
    if (!missing.empty()) missing += ", ";
    missing += name;
    return false;
  }
  slot = reinterpret_cast<Fn>(sym);
  return true;
}

Loaded load_once() {
  Loaded l{{}, std::unexpected(std::string())};
  std::string reasons;
  for (const char* soname : INDICATOR_LIBRARIES) {
    dlerror();
    void* h = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      const char* e = dlerror();
      if (!reasons.empty()) reasons += "; ";
      reasons += e != nullptr ? e : soname;
      continue;
    }
    IndicatorApi api;
    std::string missing;
    bool ok = resolve(h, "app_indicator_new_with_path", api.new_with_path, missing);
    ok = resolve(h, "app_indicator_set_status", api.set_status, missing) && ok;
    ok = resolve(h, "app_indicator_set_menu", api.set_menu, missing) && ok;
    ok = resolve(h, "app_indicator_set_icon_full", api.set_icon_full, missing) && ok;
    ok = resolve(h, "app_indicator_set_title", api.set_title, missing) && ok;
    if (!ok) {
      if (!reasons.empty()) reasons += "; ";
      reasons += std::string(soname) + ": missing " + missing;
      dlclose(h);
      continue;
    }
    // Kept open for the life of the process: its GObject types cannot be unloaded.
    l.api = api;
    l.outcome = std::string(soname);
    return l;
  }
  l.outcome = std::unexpected("no tray indicator library could be loaded (" + reasons + ")");
  return l;
}

const Loaded& loaded() {
  static const Loaded l = load_once();
  return l;
}

// ---- icon files ----

// Icon files live in one private directory, removed with them at exit.
std::mutex& files_mutex() {
  static std::mutex m;
  return m;
}
std::string& icon_dir() {
  static std::string d;
  return d;
}
std::vector<std::string>& icon_files() {
  static std::vector<std::string> f;
  return f;
}

void remove_icon_file(const std::string& path) {
  std::lock_guard lock(files_mutex());
  auto& files = icon_files();
  for (auto it = files.begin(); it != files.end(); ++it) {
    if (*it == path) {
      ::unlink(path.c_str());
      files.erase(it);
      break;
    }
  }
}

// Removes every icon file and the directory; a later icon makes a new one.
void remove_icon_files() noexcept {
  std::lock_guard lock(files_mutex());
  for (const auto& f : icon_files()) ::unlink(f.c_str());
  icon_files().clear();
  if (!icon_dir().empty()) ::rmdir(icon_dir().c_str());
  icon_dir().clear();
}

std::expected<std::string, std::string> write_icon_file(const std::vector<unsigned char>& png) {
  std::lock_guard lock(files_mutex());
  if (icon_dir().empty()) {
    auto make_dir = [](const std::string& parent) -> std::optional<std::string> {
      std::string tmpl = parent + "/colima-vindle-tray-XXXXXX";
      if (::mkdtemp(tmpl.data()) == nullptr) return std::nullopt;
      return tmpl;  // mkdtemp makes it 0700
    };
    const std::string tmp = g_get_tmp_dir();
    auto made = make_dir(tmp);
    if (!made && tmp != "/tmp") {
      // TMPDIR naming a folder that is gone, or a file, must not cost the tray and with it the
      // program: the icon goes to /tmp then.
      const int e = errno;
      log::write(log::Level::warn, kTarget, "the temporary folder cannot be used; the tray icon goes to /tmp",
                 {{"folder", tmp}, {"error", std::strerror(e)}});
      made = make_dir("/tmp");
    }
    if (!made) return std::unexpected("failed to create the tray icon directory: " + std::string(std::strerror(errno)));
    icon_dir() = *made;
    static const bool at_exit = std::atexit(remove_icon_files) == 0;
    (void)at_exit;
  }
  std::string path = icon_dir() + "/icon-XXXXXX.png";
  const int fd = ::mkstemps(path.data(), 4);
  if (fd < 0) return std::unexpected("failed to create the tray icon file: " + std::string(std::strerror(errno)));
  std::size_t done = 0;
  while (done < png.size()) {
    const ssize_t n = ::write(fd, png.data() + done, png.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return std::unexpected("failed to write the tray icon file: " + std::string(std::strerror(e)));
    }
    done += static_cast<std::size_t>(n);
  }
  // The tray host runs as the same user and only needs to read it.
  ::fchmod(fd, 0600);
  ::close(fd);
  icon_files().push_back(path);
  return path;
}

// ---- registered icons (main thread only) ----

struct Registered {
  GObjectPtr<GObject> indicator;
  std::optional<Menu> menu;
  std::string file;
  // What a new indicator for the same icon needs.
  std::string id;
  std::string icon_name;
  std::string icon_dir;
  std::string tooltip;
  guint watch = 0;  // the registration check's timer
  int attempts = 0;
};

std::map<std::string, Registered, std::less<>>& registry() {
  // Never destroyed: releasing GTK objects during static destruction is not safe.
  static auto* r = new std::map<std::string, Registered, std::less<>>();
  return *r;
}

void release(Registered& r) {
  if (r.watch != 0) g_source_remove(r.watch);
  r.watch = 0;
  r.indicator = {};
  r.menu.reset();
  if (!r.file.empty()) remove_icon_file(r.file);
}

std::atomic<GDBusConnection*> made_bus{nullptr};

GDBusConnection* session_bus() {
  // Kept for the life of the process, as the indicator keeps its own.
  static GDBusConnection* bus = made_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

GObjectPtr<GObject> create_indicator(const Registered& r) {
  const auto& api = loaded().api;
  // The connection made first, so that the indicator's own request for it answers at once.
  (void)session_bus();
  gpointer ind = api.new_with_path(r.id.c_str(), r.icon_name.c_str(), CATEGORY_APPLICATION_STATUS, r.icon_dir.c_str());
  if (ind == nullptr) return {};
  api.set_icon_full(ind, r.icon_name.c_str(), r.tooltip.c_str());
  // The indicator has no tooltip of its own; hosts show its title on hover.
  if (!r.tooltip.empty()) api.set_title(ind, r.tooltip.c_str());
  if (r.menu) api.set_menu(ind, GTK_MENU(r.menu->native()));
  api.set_status(ind, STATUS_ACTIVE);
  return GObjectPtr<GObject>::adopt(G_OBJECT(ind));
}

bool indicator_connected(gpointer ind) {
  gboolean connected = FALSE;
  g_object_get(ind, "connected", &connected, nullptr);
  return connected != FALSE;
}

// The indicator looks for the tray host and asks for its bus connection at the same time; when the
// host's answer comes first it never registers with it, and nothing retries. So while a host is
// there and the icon is not registered with it, the indicator is made anew, a few times at most.
constexpr guint REGISTRATION_CHECK_SECONDS = 3;
constexpr int REGISTRATION_ATTEMPTS = 5;

void on_host_owner(GObject* source, GAsyncResult* res, gpointer data) noexcept {
  std::unique_ptr<std::string> id(static_cast<std::string*>(data));
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr));
  if (!reply) return;
  gboolean has_owner = FALSE;
  g_variant_get(reply.get(), "(b)", &has_owner);
  auto it = registry().find(*id);
  if (!has_owner || it == registry().end()) return;
  Registered& r = it->second;
  if (!r.indicator || indicator_connected(r.indicator.get())) return;
  auto fresh = create_indicator(r);
  if (!fresh) return;
  r.indicator = std::move(fresh);
}

gboolean check_registration(gpointer data) noexcept {
  const auto* id = static_cast<const std::string*>(data);
  auto it = registry().find(*id);
  if (it == registry().end()) return G_SOURCE_REMOVE;
  Registered& r = it->second;
  if (!r.indicator || indicator_connected(r.indicator.get()) || ++r.attempts > REGISTRATION_ATTEMPTS) {
    r.watch = 0;
    return G_SOURCE_REMOVE;
  }
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) {
    r.watch = 0;
    return G_SOURCE_REMOVE;
  }
  g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
                         G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, on_host_owner, new std::string(*id));
  return G_SOURCE_CONTINUE;
}

void free_id(gpointer data) noexcept { delete static_cast<std::string*>(data); }

void watch_registration(Registered& r) {
  r.watch = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, REGISTRATION_CHECK_SECONDS, check_registration,
                                       new std::string(r.id), free_id);
}

}  // namespace

std::expected<std::string, std::string> load_indicator_library() { return loaded().outcome; }

// ---- the builder ----

TrayIconBuilder& TrayIconBuilder::icon(Image image) {
  icon_ = std::move(image);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::icon_as_template(bool on) {
  template_ = on;
  return *this;
}
TrayIconBuilder& TrayIconBuilder::tooltip(std::string text) {
  tooltip_ = std::move(text);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::menu(Menu menu) {
  menu_ = std::move(menu);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::menu_on_left_click(bool on) {
  left_click_ = on;
  return *this;
}
TrayIconBuilder& TrayIconBuilder::on_menu_event(MenuEventHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

std::expected<void, std::string> TrayIconBuilder::build(const AppHandle& app) {
  if (id_.empty()) return std::unexpected(std::string("tray icon id is empty"));
  const auto& lib = loaded();
  if (!lib.outcome) return std::unexpected(lib.outcome.error());
  if (!icon_) return std::unexpected(std::string("tray icon has no image"));

  auto png = icon_->to_png();
  if (!png) return std::unexpected(png.error());
  auto file = write_icon_file(*png);
  if (!file) return std::unexpected(file.error());

  // The indicator finds the icon by name in a theme directory: the file's stem in our own directory.
  const std::string& path = *file;
  const auto slash = path.rfind('/');
  const std::string dir = path.substr(0, slash);
  const std::string stem = path.substr(slash + 1, path.size() - slash - 1 - 4);

  Registered r;
  r.menu = menu_;
  r.file = path;
  r.id = id_;
  r.icon_name = stem;
  r.icon_dir = dir;
  r.tooltip = tooltip_;
  if (menu_) {
    std::weak_ptr<App> weak = app;
    menu_->on_activate([weak, handler = handler_](const std::string& id) {
      if (!handler) return;
      auto a = weak.lock();
      if (!a) return;
      handler(a, MenuEvent{id});
    });
  }
  r.indicator = create_indicator(r);
  if (!r.indicator) {
    remove_icon_file(path);
    return std::unexpected(std::string("failed to create the tray indicator"));
  }

  auto& reg = registry();
  if (auto old = reg.find(id_); old != reg.end()) {
    release(old->second);
    reg.erase(old);
  }
  auto& placed = reg.emplace(id_, std::move(r)).first->second;
  watch_registration(placed);
  return {};
}

bool tray_icon_exists(std::string_view id) { return registry().contains(id); }

std::string tray_icon_file(std::string_view id) {
  auto it = registry().find(id);
  return it == registry().end() ? std::string() : it->second.file;
}

void release_tray_icons() {
  for (auto& [id, r] : registry()) release(r);
  registry().clear();
  // Answers still queued for the bus's writer thread, such as the menu's reply to the click on
  // "Quit", go out before the process ends; otherwise the host sees the peer vanish mid-call.
  if (GDBusConnection* bus = made_bus.load()) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  // The process may end without running its exit handlers.
  remove_icon_files();
}

}  // namespace vindle::shell
