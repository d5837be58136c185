// The two plugins: shell-open ("open") and the URL and file opener ("open_url").

#include "log/log.hpp"
#include "permissions.hpp"
#include "shell/application.hpp"
#include "shell/gobject.hpp"
#include "shell/ipc.hpp"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

namespace vindle::shell {

namespace {

constexpr std::string_view kTarget = "colima_vindle_lib::shell::plugins";

struct Launch {
  Responder responder;  // empty for a link the page does not wait for
  std::string uri;
};

// Takes back ownership of the Launch handed to the async call, so it is freed on every outcome.
// Success resolves the page's call with JSON null; failure logs and rejects with the desktop's
// message, or "unknown error" when GIO gave no error. Exceptions stop here because the callback is
// noexcept.
void launched(GObject*, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<Launch> l(static_cast<Launch*>(data));
  GError* raw = nullptr;
  bool ok = g_app_info_launch_default_for_uri_finish(result, &raw);
  GErrorPtr err(raw);
  try {
    if (ok) {
      l->responder.resolve("null");
    } else {
      auto text = "Failed to open " + l->uri + ": " + (err ? err->message : "unknown error");
      log::write(log::Level::warn, kTarget, "the desktop could not open an address", {{"error", text}});
      l->responder.reject(ipc::json_string(text));
    }
  } catch (...) {}
}

// Hands `uri` to the desktop's default handler; the call settles when the desktop answers.
void launch_default(std::string uri, Responder responder) {
  auto* l = new Launch{std::move(responder), std::move(uri)};
  // `l->uri` stays valid for the whole async call because `l` is freed only in `launched`.
  g_app_info_launch_default_for_uri_async(l->uri.c_str(), nullptr, nullptr, launched, l);
}

// The address in its normal form (scheme in lower case), or nullopt when it is not an address.
std::optional<std::string> normalized_uri(const std::string& text) {
  // Only a full address with a scheme parses, so relative text such as "docs/a.txt" yields
  // nullopt. Re-serialising the parsed address gives the form that scope patterns are matched
  // against.
  GUriPtr parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!parsed) return std::nullopt;
  GCharPtr s(g_uri_to_string(parsed.get()));
  return std::string(s.get());
}

// The pointer points into `args` and lives only as long as it does. It is null for a non-object, a
// missing key or a non-string value.
const std::string* string_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

class ShellOpen final : public Plugin {
 public:
  std::string_view name() const override { return "shell"; }

  // "open" {path}: an address or an absolute file path, handed to the desktop's default handler.
  bool invoke(PluginCall& call, const context::AppContext&) override {
    // False tells the caller the command is not this plugin's, and the caller then rejects it as
    // not offered.
    if (call.command != "open") return false;
    const std::string* path = string_arg(call.args, "path");
    if (!path || path->empty()) {
      call.responder.reject(ipc::json_string("invalid args `path` for command `open`: expected a string"));
      return true;
    }
    std::string uri;
    // An absolute path becomes a file: address. A path that cannot be converted leaves `uri`
    // empty, and so does relative text that is not an address.
    if (g_path_is_absolute(path->c_str())) {
      GCharPtr u(g_filename_to_uri(path->c_str(), nullptr, nullptr));
      if (u) uri = u.get();
    } else if (auto n = normalized_uri(*path)) {
      uri = *n;
    }
    if (uri.empty()) {
      call.responder.reject(ipc::json_string("Failed to open " + *path + ": not an address or an absolute path"));
      return true;
    }
    // The responder is copied into the launch; the page's promise settles only when the desktop
    // answers.
    launch_default(std::move(uri), call.responder);
    return true;
  }
};

class Opener final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }

  // "open_url" {url}: only addresses that the opener scope allows.
  bool invoke(PluginCall& call, const context::AppContext& ctx) override {
    if (call.command != "open_url") return false;
    const std::string* url = string_arg(call.args, "url");
    if (!url) {
      call.responder.reject(ipc::json_string("invalid args `url` for command `open_url`: expected a string"));
      return true;
    }
    auto allowed = allowed_uri(*url, ctx);
    if (!allowed) {
      call.responder.reject(ipc::json_string("Not allowed to open url " + *url));
      return true;
    }
    launch_default(std::move(*allowed), call.responder);
    return true;
  }

  // Called for new-window links; false lets the caller try the next plugin. The link is launched
  // with a responder that ignores its outcome, since no page call waits for it.
  bool open_new_window_link(std::string_view uri, const context::AppContext& ctx) override {
    auto allowed = allowed_uri(std::string(uri), ctx);
    if (!allowed) return false;
    log::write(log::Level::debug, kTarget, "handing a new-window link to the desktop", {{"uri", *allowed}});
    launch_default(std::move(*allowed), Responder([](bool, std::string) {}));
    return true;
  }

 private:
  // Without permissions nothing is allowed. The first scope pattern that glob-matches the
  // normalised address admits it, and that normalised form is what gets launched.
  static std::optional<std::string> allowed_uri(const std::string& url, const context::AppContext& ctx) {
    if (!ctx.permissions) return std::nullopt;
    auto normal = normalized_uri(url);
    if (!normal) return std::nullopt;
    for (const auto& pattern : permissions::opener_allowed_url_patterns(*ctx.permissions)) {
      if (ipc::glob_match(pattern, *normal)) return normal;
    }
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<Plugin> shell_open_plugin() { return std::make_unique<ShellOpen>(); }
std::unique_ptr<Plugin> opener_plugin() { return std::make_unique<Opener>(); }

}  // namespace vindle::shell
