#include "lib.hpp"

#include "context.hpp"
#include "docker/containers.hpp"
#include "docker/system.hpp"
#include "log/log.hpp"
#include "shell/application.hpp"
#include "shell/assets.hpp"
#include "shell/tray_indicator.hpp"
#include "tray.hpp"

#include <pthread.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

namespace vindle {

namespace {

constexpr std::size_t kContextStack = 8u * 1024u * 1024u;

// Ends the process at once: no static destructors, no waiting for the runtime's workers, whose
// tasks (and the children they run) are left to end with the process.
[[noreturn]] void end_process(int status) {
  log::flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

[[noreturn]] void fatal(const std::string& text) {
  log::flush();
  std::fprintf(stderr, "%s\n", text.c_str());
  end_process(101);
}

// Every followed log, every command and every colima run holds descriptors of its own: the usual
// soft limit of 1,024 is low for a program that runs for days. The hard limit is the system's word.
void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
    log::write(log::Level::warn, "colima_vindle_lib", std::string("raise open-file limit: ") + std::strerror(errno));
}

struct ContextJob {
  shell::AssetTable assets;
  std::optional<std::expected<context::AppContext, std::string>> result;
};

void* build_context(void* data) noexcept {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->result = context::build_app_context(job->assets);
  } catch (const std::exception& e) { job->result = std::unexpected(std::string(e.what())); } catch (...) {
    job->result = std::unexpected(std::string("unknown failure"));
  }
  return nullptr;
}

// Builds the context on a thread of its own with a large stack and waits for it.
context::AppContext context_on_own_thread() {
  ContextJob job{shell::embedded_assets(), std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, kContextStack) == 0 &&
                 pthread_create(&thread, &attr, build_context, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) fatal("unable to create thread with 8MiB stack");
  pthread_setname_np(thread, "vindle-context");
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    std::string why = job.result ? job.result->error() : "no result";
    log::flush();
    std::fprintf(stderr, "colima-vindle: the application context could not be built: %s\n", why.c_str());
    end_process(101);
  }
  return std::move(**job.result);
}

std::expected<void, std::string> setup_hook(const shell::AppHandle& app) {
  shell::AppHandle handle = app;
  if (auto built = tray::build_tray(handle); !built) return std::unexpected(built.error());
  docker::spawn_event_listener(std::move(handle));
  return {};
}

}  // namespace

int run() {
  if (!log::install(log::Filter::from_env()) || !log::install_glib_forwarder()) {
    fatal("Unable to install global subscriber");
  }

  raise_open_file_limit();

  shell::Builder builder;
  builder.plugin(shell::shell_open_plugin())
      .plugin(shell::opener_plugin())
      .setup(setup_hook)
      .invoke_handler([](shell::CommandCall& call, const shell::AppHandle& app) { return dispatch_command(call, app); })
      // A reloaded page no longer listens to the logs it followed.
      .on_new_document([] { docker::stop_all_log_streams(); });

  auto ctx = context_on_own_thread();

  auto status = builder.run(std::move(ctx));
  shell::release_tray_icons();
  if (!status) {
    if (status.error().kind == shell::RunError::Kind::setup) fatal("Failed to setup app: " + status.error().text);
    fatal("error while running colima-vindle: " + status.error().text);
  }
  end_process(*status);
}

}  // namespace vindle
