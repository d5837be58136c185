#include "tray.hpp"

#include "colima/commands.hpp"
#include "colima/config.hpp"
#include "colima/status.hpp"
#include "docker/connect.hpp"
#include "runtime/runtime.hpp"
#include "shell/main_thread.hpp"
#include "tray_icon.hpp"

#include <utility>
#include <vector>

namespace vindle::tray {

namespace {

constexpr TrayMenuEntry TRAY_MENU_ENTRIES[] = {
    {"colima_status", "Colima: checking\u2026", false, std::nullopt},
    {"docker_status", "Docker: checking\u2026", false, std::nullopt},
    {"", "", false, std::nullopt},
    {"colima_start", "Start Colima", false, std::nullopt},
    {"colima_stop", "Stop Colima", false, std::nullopt},
    {"colima_restart", "Restart Colima", false, std::nullopt},
    {"", "", false, std::nullopt},
    {"show", "Show Colima Vindle", true, std::nullopt},
    {"", "", false, std::nullopt},
    {"quit", "Quit Colima Vindle", true, "CmdOrCtrl+Q"},
};

constexpr std::string_view TRAY_ICON_ID = "main-tray";
constexpr std::string_view TRAY_TOOLTIP = "Colima Vindle";

}  // namespace

std::span<const TrayMenuEntry> tray_menu_entries() { return TRAY_MENU_ENTRIES; }

TrayStatusTexts tray_status_texts(std::string_view state, std::string_view profile, bool docker_answered) {
  TrayStatusTexts t;
  if (state == "running") {
    t.colima = "\u25CF Colima: running \u00B7 " + std::string(profile);
  } else if (state == "stopped") {
    t.colima = "\u25CB Colima: stopped \u00B7 " + std::string(profile);
  } else if (state == "not_installed") {
    t.colima = "\u2717 Colima: not installed";
  } else {
    t.colima = "? Colima: unknown";
  }
  t.docker = docker_answered ? "\u25CF Docker: connected" : "\u25CB Docker: not reachable";
  return t;
}

TrayActionFlags tray_action_flags(std::string_view state) {
  if (state == "running") return {false, true, true};
  if (state == "stopped") return {true, false, false};
  return {false, false, false};
}

std::expected<void, std::string> build_tray(shell::AppHandle app) {
  // 1. The entries, in table order; the first failure ends here and drops those already made.
  std::vector<shell::MenuEntry> entries;
  std::vector<shell::MenuItem> items;
  for (const auto& e : tray_menu_entries()) {
    if (e.is_separator()) {
      entries.push_back(shell::make_separator());
      continue;
    }
    auto item = shell::make_text_entry(std::string(e.id), std::string(e.text), e.enabled, e.accelerator);
    if (!item) return std::unexpected(item.error());
    entries.emplace_back(*item);
    items.push_back(std::move(*item));
  }

  // 2. The menu.
  auto menu = shell::build_menu(std::move(entries));
  if (!menu) return std::unexpected(menu.error());

  // 3. The five changing entries behind the monitor's mutex: the two status lines and the three
  // Colima actions (items 0, 1, 2, 3, 4 of the text entries).
  auto cell = std::make_shared<TrayItemsCell>(TrayItems{items[0], items[1], items[2], items[3], items[4]});

  // 4. The icon image.
  auto image = shell::Image::from_bytes(tray_icon_png());
  if (!image) return std::unexpected(image.error());

  // 5. The icon.
  shell::TrayIconBuilder builder{std::string(TRAY_ICON_ID)};
  builder.icon(std::move(*image))
      .icon_as_template(false)
      .tooltip(std::string(TRAY_TOOLTIP))
      .menu(*menu)
      .menu_on_left_click(true)
      .on_menu_event(on_tray_menu_event);
  if (auto built = builder.build(app); !built) return std::unexpected(built.error());

  // 6. The monitor, started once the icon exists.
  spawn_status_poller(app, std::move(cell));
  return {};
}

void on_tray_menu_event(const shell::AppHandle& app, const shell::MenuEvent& event) {
  handle_menu_event(app, event.id);
}

void handle_menu_event(const shell::AppHandle& app, std::string_view id) {
  if (!app) return;
  if (id == "quit") {
    app->exit(0);
  } else if (id == "show") {
    app->show_window("main");
  } else if (id == "colima_start") {
    runtime::spawn(tray_start_colima(app));
  } else if (id == "colima_stop") {
    runtime::spawn(tray_stop_colima(app));
  } else if (id == "colima_restart") {
    runtime::spawn(tray_restart_colima(app));
  }
}

void spawn_status_poller(shell::AppHandle app, SharedTrayItems items) {
  runtime::spawn(tray_status_poller(std::move(app), std::move(items)));
}

namespace {

// One change of a menu entry, made on the main thread and awaited; a failure is dropped.
template <class Change>
boost::asio::awaitable<void> change_on_main(Change change) {
  co_await shell::on_main([&change] { (void)change(); });
}

boost::asio::awaitable<bool> docker_answer() {
  // The ping never fails; should anything escape it all the same, the engine counts as silent.
  try {
    co_return co_await docker::docker_ping();
  } catch (...) { co_return false; }
}

}  // namespace

boost::asio::awaitable<void> tray_status_poller(shell::AppHandle app, SharedTrayItems items) {
  for (;;) {
    // The two probes run one after the other, never together.
    // Arguments are named before co_await, as everywhere: g++ 12 destroys a braced temporary that
    // owns memory twice there.
    std::string profile = "default";
    colima::ColimaStatus status = co_await colima::fetch(std::move(profile));
    const bool answered = co_await docker_answer();

    const std::string_view state = colima::state_name(status.state);
    const TrayStatusTexts texts = tray_status_texts(state, status.profile, answered);
    const TrayActionFlags flags = tray_action_flags(state);

    {
      auto guard = co_await items->mutex.lock();
      const TrayItems& i = items->items;
      co_await change_on_main([&] { return i.colima_status_item.set_text(texts.colima); });
      co_await change_on_main([&] { return i.docker_status_item.set_text(texts.docker); });
      co_await change_on_main([&] { return i.start_item.set_enabled(flags.start); });
      co_await change_on_main([&] { return i.stop_item.set_enabled(flags.stop); });
      co_await change_on_main([&] { return i.restart_item.set_enabled(flags.restart); });
    }

    app->emit_to("main", "docker:ping", answered ? "true" : "false");
    app->emit_to("main", "colima:status", colima::status_to_json(status));

    co_await runtime::sleep_for(TRAY_POLL_INTERVAL);
  }
}

boost::asio::awaitable<void> tray_start_colima(shell::AppHandle app) {
  TrayResources r = TRAY_FALLBACK_RESOURCES;
  if (auto config = colima::read_config("default")) r = {config->cpu, config->memory_gib, config->disk_gib};
  // What the user sees of the outcome are the run's own output lines.
  const colima::StartArgs args{r.cpu, r.memory_gib, r.disk_gib};
  (void)co_await colima::colima_start(app, args);
}

boost::asio::awaitable<void> tray_stop_colima(shell::AppHandle app) { (void)co_await colima::colima_stop(app); }

boost::asio::awaitable<void> tray_restart_colima(shell::AppHandle app) {
  TrayResources r = TRAY_FALLBACK_RESOURCES;
  if (auto config = colima::read_config("default")) r = {config->cpu, config->memory_gib, config->disk_gib};
  const colima::RestartArgs args{r.cpu, r.memory_gib};
  (void)co_await colima::colima_restart(app, args);
}

}  // namespace vindle::tray
