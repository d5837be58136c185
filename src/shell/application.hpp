#pragma once
// The window shell: GTK's loop, the windows of the context with their web views, the page's
// assets under the "app" scheme, the page's calls, the events sent to it, and the plugins.

#include "context.hpp"
#include "shell/app.hpp"
#include "shell/command.hpp"

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::shell {

// One "plugin:<area>|<command>" call that passed the grant table.
struct PluginCall {
  std::string command;  // the part after "|"
  const nlohmann::json& args;
  std::string window_label;
  Responder responder;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The area of its commands: "shell" for "plugin:shell|open".
  virtual std::string_view name() const = 0;
  // Runs a call on the main thread and settles it (now or later); false when the plugin does not
  // offer the command (the call is left untouched).
  virtual bool invoke(PluginCall& call, const context::AppContext& ctx) = 0;
  // A link that the page would open in a new window; true when the plugin took it.
  virtual bool open_new_window_link(std::string_view /*uri*/, const context::AppContext& /*ctx*/) { return false; }
};

// The shell-open plugin: "open" hands a path or address to the desktop's default handler.
std::unique_ptr<Plugin> shell_open_plugin();
// The URL and file opener: "open_url" within the opener scope of the grant; also takes the page's
// new-window links to http, https, mailto and tel addresses.
std::unique_ptr<Plugin> opener_plugin();

// Runs on the main thread once the windows exist; an error text ends the program.
using SetupHook = std::function<std::expected<void, std::string>(const AppHandle& app)>;

struct RunError {
  enum class Kind { build, setup };
  Kind kind;
  std::string text;  // the shell's description, the setup hook's error inside it
};

class Builder {
 public:
  Builder& plugin(std::unique_ptr<Plugin> p);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(CommandHandler handler);
  // Called on the main thread each time a window's web view commits a new document (the first
  // one, a reload): what the document before started for itself is left without its page.
  Builder& on_new_document(std::function<void()> hook);

  // Builds the application and runs its loop on the calling (main) thread until it ends:
  // the exit status, or what failed.
  std::expected<int, RunError> run(context::AppContext ctx);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  CommandHandler handler_;
  std::function<void()> new_document_;
};

}  // namespace vindle::shell
