#pragma once
// The tray: the icon with its ten-entry menu, the menu's actions and the status monitor that keeps
// the menu and the page informed about Colima and the Docker Engine.

#include "runtime/async_mutex.hpp"
#include "shell/app.hpp"
#include "shell/menu.hpp"
#include "shell/tray_indicator.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vindle::tray {

// One row of the menu, top to bottom; a row without id is a separator.
struct TrayMenuEntry {
  std::string_view id;
  std::string_view text;
  bool enabled;
  std::optional<std::string_view> accelerator;
  bool is_separator() const { return id.empty(); }
};

std::span<const TrayMenuEntry> tray_menu_entries();

// The five entries that change at run time.
struct TrayItems {
  shell::MenuItem colima_status_item;
  shell::MenuItem docker_status_item;
  shell::MenuItem start_item;
  shell::MenuItem stop_item;
  shell::MenuItem restart_item;
};

struct TrayItemsCell {
  explicit TrayItemsCell(TrayItems i) : items(std::move(i)) {}
  runtime::AsyncMutex mutex;
  TrayItems items;  // touch only while holding `mutex`, and only on the main thread
};

using SharedTrayItems = std::shared_ptr<TrayItemsCell>;

// The sizes the tray's Start uses when the profile's configuration cannot be read; Restart uses
// the first two.
struct TrayResources {
  std::uint32_t cpu;
  std::uint32_t memory_gib;
  std::uint32_t disk_gib;
};
inline constexpr TrayResources TRAY_FALLBACK_RESOURCES{2, 2, 60};

inline constexpr std::chrono::seconds TRAY_POLL_INTERVAL{5};

// The two status lines of a pass. `state` is the ColimaStatus state text.
struct TrayStatusTexts {
  std::string colima;
  std::string docker;
};
TrayStatusTexts tray_status_texts(std::string_view state, std::string_view profile, bool docker_answered);

// Which Colima actions fit `state`.
struct TrayActionFlags {
  bool start;
  bool stop;
  bool restart;
  bool operator==(const TrayActionFlags&) const = default;
};
TrayActionFlags tray_action_flags(std::string_view state);

// Builds the menu and the icon "main-tray" and starts the status monitor. Main thread only.
std::expected<void, std::string> build_tray(shell::AppHandle app);

// The icon's menu-event handler (main thread).
void on_tray_menu_event(const shell::AppHandle& app, const shell::MenuEvent& event);

// Acts on the entry `id`: "quit", "show", "colima_start", "colima_stop", "colima_restart"; anything
// else does nothing.
void handle_menu_event(const shell::AppHandle& app, std::string_view id);

// Starts the status monitor as a detached task.
void spawn_status_poller(shell::AppHandle app, SharedTrayItems items);

// The status monitor's body: never returns.
boost::asio::awaitable<void> tray_status_poller(shell::AppHandle app, SharedTrayItems items);

// The bodies of the three action tasks.
boost::asio::awaitable<void> tray_start_colima(shell::AppHandle app);
boost::asio::awaitable<void> tray_stop_colima(shell::AppHandle app);
boost::asio::awaitable<void> tray_restart_colima(shell::AppHandle app);

}  // namespace vindle::tray
