// Builds the tray against an application handle that reports what it is asked to do on standard
// output, one line each, then runs the GTK loop until asked to exit.
#include "shell/tray_indicator.hpp"
#include "tray.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace {

std::mutex out_mutex;

void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int exit_status = 0;

class ProbeApp : public vindle::shell::App {
 public:
  bool emit(std::string_view event, std::string payload) override {
    say("emit " + std::string(event) + " " + payload);
    return true;
  }
  bool emit_to(std::string_view label, std::string_view event, std::string payload) override {
    say("emit_to " + std::string(label) + " " + std::string(event) + " " + payload);
    return true;
  }
  void exit(int status) override {
    say("exit " + std::to_string(status));
    exit_status = status;
    gtk_main_quit();
  }
  bool show_window(std::string_view label) override {
    say("show_window " + std::string(label));
    return true;
  }
};

// Built on the loop's first turn, as the program's setup hook does: from then on the loop owns the
// main context, so the monitor's changes are carried over to this thread.
gboolean build(gpointer data) noexcept {
  auto app = *static_cast<std::shared_ptr<ProbeApp>*>(data);
  auto built = vindle::tray::build_tray(app);
  if (!built) {
    say("Failed to setup app: " + built.error());
    exit_status = 101;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  say("ready " + vindle::shell::tray_icon_file("main-tray"));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  auto app = std::make_shared<ProbeApp>();
  g_idle_add(build, &app);
  gtk_main();
  vindle::shell::release_tray_icons();
  return exit_status;
}
