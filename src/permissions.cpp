/*
 * Builds the fixed permission catalogue and the page's single capability, resolves them into a
 * grant table, and answers whether a full command name may run. Each catalogue area holds an
 * allow- and a deny- permission per command plus a "default" set of references, and the "core"
 * area only gathers other areas' default sets. resolve_grants follows the capability's references
 * through those sets and files every reached command under "plugin:<area>|<command>", each entry
 * carrying copies of the capability's window patterns. is_allowed consults denials before
 * allowances, and the opener's URL patterns are read back from the table's global scopes.
 */
#include "permissions.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>

namespace vindle::permissions {

namespace {

// One area of the shell or of a plugin: every command, and the commands whose "allow-" permission
// is in the default set.
struct AreaCommands {
  // Catalogue key under which area_of's result is stored, such as "core:window".
  std::string_view key;
  // Each command gets both an allow- and a deny- permission from area_of.
  std::span<const std::string_view> commands;
  // Commands whose allow- permission joins the area's "default" set; every entry must also be in
  // commands, or resolve_grants finds no permission for that member and fails.
  std::span<const std::string_view> defaults;
};

// Names keep underscores here; allow_id and deny_id turn "app_hide" into "allow-app-hide" and
// "deny-app-hide".
constexpr std::string_view APP_COMMANDS[] = {"app_hide",
                                             "app_show",
                                             "bundle_type",
                                             "default_window_icon",
                                             "fetch_data_store_identifiers",
                                             "identifier",
                                             "name",
                                             "register_listener",
                                             "remove_data_store",
                                             "remove_listener",
                                             "set_app_theme",
                                             "set_dock_visibility",
                                             "shell_version",
                                             "version"};
// Seven of the fourteen app commands; app_hide, app_show, set_app_theme and the rest get
// permissions but are reached by no reference in page_capability.
constexpr std::string_view APP_DEFAULTS[] = {
    "version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener"};

// CORE_AREAS passes this array as both commands and defaults, so core:event's default set allows
// all four.
constexpr std::string_view EVENT_COMMANDS[] = {"emit", "emit_to", "listen", "unlisten"};

constexpr std::string_view IMAGE_COMMANDS[] = {"from_bytes", "from_path", "new", "rgba", "size"};

constexpr std::string_view MENU_COMMANDS[] = {"append",
                                              "create_default",
                                              "get",
                                              "insert",
                                              "is_checked",
                                              "is_enabled",
                                              "items",
                                              "new",
                                              "popup",
                                              "prepend",
                                              "remove",
                                              "remove_at",
                                              "set_accelerator",
                                              "set_as_app_menu",
                                              "set_as_help_menu_for_nsapp",
                                              "set_as_window_menu",
                                              "set_as_windows_menu_for_nsapp",
                                              "set_checked",
                                              "set_enabled",
                                              "set_icon",
                                              "set_text",
                                              "text"};

constexpr std::string_view PATH_COMMANDS[] = {"basename", "dirname",   "extname", "is_absolute",
                                              "join",     "normalize", "resolve", "resolve_directory"};

// One command, and it is also the area's whole default set.
constexpr std::string_view RESOURCES_COMMANDS[] = {"close"};

constexpr std::string_view TRAY_COMMANDS[] = {"get_by_id",
                                              "new",
                                              "remove_by_id",
                                              "set_icon",
                                              "set_icon_as_template",
                                              "set_menu",
                                              "set_show_menu_on_left_click",
                                              "set_temp_dir_path",
                                              "set_title",
                                              "set_tooltip",
                                              "set_visible"};

constexpr std::string_view WEBVIEW_COMMANDS[] = {"clear_all_browsing_data",
                                                 "create_webview",
                                                 "create_webview_window",
                                                 "get_all_webviews",
                                                 "internal_toggle_devtools",
                                                 "print",
                                                 "reparent",
                                                 "set_webview_auto_resize",
                                                 "set_webview_background_color",
                                                 "set_webview_focus",
                                                 "set_webview_position",
                                                 "set_webview_size",
                                                 "set_webview_zoom",
                                                 "webview_close",
                                                 "webview_hide",
                                                 "webview_position",
                                                 "webview_show",
                                                 "webview_size"};
// Four of the eighteen web-view commands; creating, closing, reparenting or resizing web views is
// not granted by the default set.
constexpr std::string_view WEBVIEW_DEFAULTS[] = {"get_all_webviews", "webview_position", "webview_size",
                                                 "internal_toggle_devtools"};

constexpr std::string_view WINDOW_COMMANDS[] = {"available_monitors",
                                                "center",
                                                "close",
                                                "create",
                                                "current_monitor",
                                                "cursor_position",
                                                "destroy",
                                                "get_all_windows",
                                                "hide",
                                                "inner_position",
                                                "inner_size",
                                                "internal_toggle_maximize",
                                                "is_always_on_top",
                                                "is_closable",
                                                "is_decorated",
                                                "is_enabled",
                                                "is_focused",
                                                "is_fullscreen",
                                                "is_maximizable",
                                                "is_maximized",
                                                "is_minimizable",
                                                "is_minimized",
                                                "is_resizable",
                                                "is_visible",
                                                "maximize",
                                                "minimize",
                                                "monitor_from_point",
                                                "outer_position",
                                                "outer_size",
                                                "primary_monitor",
                                                "request_user_attention",
                                                "scale_factor",
                                                "set_always_on_bottom",
                                                "set_always_on_top",
                                                "set_background_color",
                                                "set_badge_count",
                                                "set_badge_label",
                                                "set_closable",
                                                "set_content_protected",
                                                "set_cursor_grab",
                                                "set_cursor_icon",
                                                "set_cursor_position",
                                                "set_cursor_visible",
                                                "set_decorations",
                                                "set_effects",
                                                "set_enabled",
                                                "set_focus",
                                                "set_focusable",
                                                "set_fullscreen",
                                                "set_icon",
                                                "set_ignore_cursor_events",
                                                "set_max_size",
                                                "set_maximizable",
                                                "set_min_size",
                                                "set_minimizable",
                                                "set_overlay_icon",
                                                "set_position",
                                                "set_progress_bar",
                                                "set_resizable",
                                                "set_shadow",
                                                "set_simple_fullscreen",
                                                "set_size",
                                                "set_size_constraints",
                                                "set_skip_taskbar",
                                                "set_theme",
                                                "set_title",
                                                "set_title_bar_style",
                                                "set_visible_on_all_workspaces",
                                                "show",
                                                "start_dragging",
                                                "start_resize_dragging",
                                                "theme",
                                                "title",
                                                "toggle_maximize",
                                                "unmaximize",
                                                "unminimize"};
// Read-only queries plus toggling maximisation; showing, hiding, focusing and dragging are granted
// by name in the page's capability.
constexpr std::string_view WINDOW_DEFAULTS[] = {"get_all_windows",    "scale_factor",
                                                "inner_position",     "outer_position",
                                                "inner_size",         "outer_size",
                                                "is_fullscreen",      "is_minimized",
                                                "is_maximized",       "is_focused",
                                                "is_decorated",       "is_resizable",
                                                "is_maximizable",     "is_minimizable",
                                                "is_closable",        "is_visible",
                                                "is_enabled",         "title",
                                                "current_monitor",    "primary_monitor",
                                                "monitor_from_point", "available_monitors",
                                                "cursor_position",    "theme",
                                                "is_always_on_top",   "internal_toggle_maximize"};

// No defaults array: build_catalogue writes the opener's default set by hand.
constexpr std::string_view OPENER_COMMANDS[] = {"open_path", "open_url", "reveal_item_in_dir"};

// Each command gets allow- and deny- permissions, but only allow-open is referenced, so execute,
// kill, spawn and stdin_write never enter the grant table.
constexpr std::string_view SHELL_COMMANDS[] = {"execute", "kill", "open", "spawn", "stdin_write"};
constexpr std::string_view SHELL_DEFAULTS[] = {"open"};

// Event, image, menu, path, resources and tray pass the same array twice, so their default sets
// allow every command; app, webview and window pass narrower defaults.
constexpr AreaCommands CORE_AREAS[] = {
    {"core:app", APP_COMMANDS, APP_DEFAULTS},          {"core:event", EVENT_COMMANDS, EVENT_COMMANDS},
    {"core:image", IMAGE_COMMANDS, IMAGE_COMMANDS},    {"core:menu", MENU_COMMANDS, MENU_COMMANDS},
    {"core:path", PATH_COMMANDS, PATH_COMMANDS},       {"core:resources", RESOURCES_COMMANDS, RESOURCES_COMMANDS},
    {"core:tray", TRAY_COMMANDS, TRAY_COMMANDS},       {"core:webview", WEBVIEW_COMMANDS, WEBVIEW_DEFAULTS},
    {"core:window", WINDOW_COMMANDS, WINDOW_DEFAULTS},
};

// Members of the "core" area's default set; each names another area's set in full, so a capability
// that references "core:default" expands all nine of them.
constexpr std::string_view CORE_DEFAULT_MEMBERS[] = {
    "core:path:default",  "core:event:default",     "core:window:default", "core:webview:default", "core:app:default",
    "core:image:default", "core:resources:default", "core:menu:default",   "core:tray:default"};

// `start_dragging` → "start-dragging".
std::string hyphenated(std::string_view command) {
  std::string s(command);
  std::ranges::replace(s, '_', '-');
  return s;
}

// "set_focus" becomes "allow-set-focus", the identifier that "core:window:allow-set-focus" names.
std::string allow_id(std::string_view command) { return "allow-" + hyphenated(command); }
std::string deny_id(std::string_view command) { return "deny-" + hyphenated(command); }

// Both permissions of every command, and the default set built from `defaults`.
Area area_of(std::span<const std::string_view> commands, std::span<const std::string_view> defaults) {
  Area area;
  // resolve_grants compares a reference's identifier against this to decide between expanding the
  // set and looking up a permission.
  area.default_set.identifier = "default";
  for (auto c : commands) {
    // Keyed by its own identifier; the allow list holds the underscore command name, which
    // resolve_grants appends to the "plugin:" prefix. No scopes.
    area.permissions.emplace(allow_id(c), Permission{allow_id(c), {std::string(c)}, {}, std::nullopt, std::nullopt});
    // The deny permission is never in a default set, so a denial takes effect only where a
    // capability names it.
    area.permissions.emplace(deny_id(c), Permission{deny_id(c), {}, {std::string(c)}, std::nullopt, std::nullopt});
  }
  for (auto c : defaults) area.default_set.members.push_back(allow_id(c));
  return area;
}

// "core:path:default" → {"core:path", "default"}; a reference without an area names `own_area`.
std::pair<std::string_view, std::string_view> split_reference(std::string_view ref, std::string_view own_area) {
  // The last colon splits: "core:window:allow-hide" gives area "core:window" and identifier
  // "allow-hide".
  auto colon = ref.rfind(':');
  // A bare "allow-open-url" inside the opener's default set resolves against "opener"; at the top
  // level own_area is "", which no area uses.
  if (colon == std::string_view::npos) return {own_area, ref};
  return {ref.substr(0, colon), ref.substr(colon + 1)};
}

// The area part of a full command name: "core:window" → "window", "opener" → "opener".
std::string_view plugin_name(std::string_view area_key) {
  constexpr std::string_view core = "core:";
  // Only the first "core:" is removed: "core:window" gives "window", and "shell" stays "shell".
  if (area_key.starts_with(core)) return area_key.substr(core.size());
  return area_key;
}

}  // namespace

// Checks only that no backslash ends the pattern and that every '[' has a closing ']'; the text is
// stored unchanged and fnmatch does the matching.
std::optional<GlobPattern> GlobPattern::parse(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      if (i + 1 == pattern.size()) return std::nullopt;
      // Skips the quoted character, so "\[" does not open a class.
      ++i;
    } else if (pattern[i] == '[') {
      std::size_t j = i + 1;
      // After an optional '!' or '^', a ']' directly following is a member: "[]a]" is a class of
      // ']' and 'a', while "[!]" reaches the end without a closing ']' and is rejected.
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
      if (j < pattern.size() && pattern[j] == ']') ++j;  // a leading ']' is a member
      while (j < pattern.size() && pattern[j] != ']') ++j;
      if (j == pattern.size()) return std::nullopt;
      // Continues after the closing ']'; characters inside a class, backslashes included, are not
      // checked.
      i = j;
    }
  }
  return GlobPattern(std::string(pattern));
}

bool GlobPattern::matches(std::string_view text) const {
  // Flags 0: '*' and '?' also match '/', and a leading dot is not special. The label is copied
  // because fnmatch needs a NUL-terminated string; it returns 0 on a match.
  return ::fnmatch(text_.c_str(), std::string(text).c_str(), 0) == 0;
}

Catalogue build_catalogue() {
  Catalogue cat;

  // The "core" area has no permissions of its own, only a default set whose members point into the
  // other core areas.
  Area core;
  core.default_set.identifier = "default";
  for (auto m : CORE_DEFAULT_MEMBERS) core.default_set.members.emplace_back(m);
  cat.emplace("core", std::move(core));

  // Keys are unique, so no emplace here finds an existing entry.
  for (const auto& a : CORE_AREAS) cat.emplace(std::string(a.key), area_of(a.commands, a.defaults));

  // No defaults, so the default set starts empty and is filled below.
  Area opener = area_of(OPENER_COMMANDS, {});
  // Names no commands and carries only an allow scope, so resolve_grants files its four URL values
  // under global_scopes["opener"] instead of under any command.
  opener.permissions.emplace(
      "allow-default-urls",
      Permission{"allow-default-urls",
                 {},
                 {},
                 std::vector<ScopeValue>{
                     {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}},
                 std::nullopt});
  // Leaves out allow-open-path: open_path is in the catalogue but the default set does not allow
  // it.
  opener.default_set.members = {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"};
  cat.emplace("opener", std::move(opener));

  // Only "open" is in this area's default set, and the capability grants shell:allow-open by name
  // rather than through shell:default.
  cat.emplace("shell", area_of(SHELL_COMMANDS, SHELL_DEFAULTS));
  return cat;
}

// One capability for the window labelled "main" showing the local page; it has no web-view
// patterns and no remote URLs.
Capability page_capability() {
  Capability c;
  c.identifier = "main-capability";
  c.windows = {"main"};
  c.local = true;
  // "core:default" brings in every core default set; the window entries add hide, show, set_focus
  // and start_dragging, which WINDOW_DEFAULTS leaves out. The event entries are already in
  // core:event's default set, so listen and unlisten get two identical grant entries, which
  // is_allowed treats like one.
  c.permissions = {"core:default",
                   "core:window:allow-hide",
                   "core:window:allow-show",
                   "core:window:allow-set-focus",
                   "core:window:allow-start-dragging",
                   "core:event:allow-listen",
                   "core:event:allow-unlisten",
                   "opener:default",
                   "shell:allow-open"};
  return c;
}

// Fails as a whole: one reference naming an unknown area or permission, nesting deeper than eight
// sets, or an unparsable label pattern gives nullopt rather than a partial table.
std::optional<GrantTable> resolve_grants(const Catalogue& catalogue, const Capability& capability) {
  struct Reached {
    // Views the catalogue's own key, so it stays valid as long as the catalogue does.
    std::string_view area;
    const Permission* permission;
  };
  std::vector<Reached> reached;

  // Sets nest only a few levels; the depth bound keeps a cycle from looping.
  auto expand = [&](auto& self, std::string_view ref, std::string_view own_area, int depth) -> bool {
    // A default set that reaches itself, directly or round a loop, hits this bound and fails the
    // whole resolution instead of recursing forever.
    if (depth > 8) return false;
    // Members of a set resolve against that set's area (area->first below), not against the area
    // of the reference that led there.
    auto [area_key, id] = split_reference(ref, own_area);
    auto area = catalogue.find(area_key);
    if (area == catalogue.end()) return false;
    // Only the identifier "default" expands; any other identifier must be a permission of the
    // area.
    if (id == area->second.default_set.identifier) {
      for (const auto& m : area->second.default_set.members)
        if (!self(self, m, area->first, depth + 1)) return false;
      return true;
    }
    auto perm = area->second.permissions.find(id);
    if (perm == area->second.permissions.end()) return false;
    // Reached permissions keep the order of the capability's references and of each set's members;
    // duplicates are kept.
    reached.push_back({area->first, &perm->second});
    return true;
  };
  for (const auto& ref : capability.permissions)
    if (!expand(expand, ref, "", 0)) return std::nullopt;

  GrantEntry entry;
  // One template for every grant: the capability's context and label patterns, copied into each
  // command's entry.
  entry.context = ExecutionContext{capability.local, capability.remote_urls};
  for (const auto& w : capability.windows) {
    // Window patterns are checked once here; every grant entry then carries the same parsed list.
    auto g = GlobPattern::parse(w);
    if (!g) return std::nullopt;
    entry.windows.push_back(std::move(*g));
  }
  for (const auto& w : capability.webviews) {
    auto g = GlobPattern::parse(w);
    if (!g) return std::nullopt;
    entry.webviews.push_back(std::move(*g));
  }

  GrantTable table;
  for (const auto& r : reached) {
    const Permission& p = *r.permission;
    // Scopes are considered only when present; an empty but present list still counts.
    const bool scoped = p.scope_allow.has_value() || p.scope_deny.has_value();
    // Area "core:window" gives "plugin:window|", so "start_dragging" is filed as
    // "plugin:window|start_dragging"; area "opener" gives "plugin:opener|".
    const std::string prefix = "plugin:" + std::string(plugin_name(r.area)) + "|";
    std::optional<std::size_t> scope_id;
    if (scoped && (!p.allow.empty() || !p.deny.empty())) {
      // Ids count up from 0 in reached order, since each scoped permission with commands adds
      // exactly one entry; its commands' entries carry that id.
      scope_id = table.command_scopes.size();
      table.command_scopes.emplace(*scope_id, GlobalScope{p.scope_allow.value_or(std::vector<ScopeValue>{}),
                                                          p.scope_deny.value_or(std::vector<ScopeValue>{})});
    }
    for (const auto& c : p.allow) {
      GrantEntry e = entry;
      e.scope_id = scope_id;
      // A command reached through several permissions gathers one entry per permission.
      table.allowed_commands[prefix + c].push_back(std::move(e));
    }
    for (const auto& c : p.deny) {
      GrantEntry e = entry;
      e.scope_id = scope_id;
      table.denied_commands[prefix + c].push_back(std::move(e));
    }
    // A scope-only permission, such as allow-default-urls, merges into its area's global scope;
    // reaching it twice would append its values twice.
    if (scoped && p.allow.empty() && p.deny.empty()) {
      auto& g = table.global_scopes[std::string(r.area)];
      if (p.scope_allow) g.allow.insert(g.allow.end(), p.scope_allow->begin(), p.scope_allow->end());
      if (p.scope_deny) g.deny.insert(g.deny.end(), p.scope_deny->begin(), p.scope_deny->end());
    }
  }
  // The catalogue has no entry for the program itself, so its own commands are not checked.
  table.check_app_commands = false;
  return table;
}

// Builds the data once and shares it read-only; resolution runs over the built-in catalogue and
// capability.
std::shared_ptr<const PermissionData> build_permission_data() {
  auto data = std::make_shared<PermissionData>();
  data->catalogue = build_catalogue();
  data->capability = page_capability();
  auto grants = resolve_grants(data->catalogue, data->capability);
  // The data is fixed in the program; a failure here is a defect that no input can cause.
  if (!grants) std::abort();
  data->grants = std::move(*grants);
  return data;
}

namespace {
// Only the context and window patterns decide; the web-view patterns and scope id of an entry are
// not consulted.
bool entry_matches(const GrantEntry& e, std::string_view window_label, bool local_page) {
  // A remote page would need a URL to compare against the patterns; the shell serves only the
  // embedded page, so remote contexts never match.
  if (!local_page || !e.context.local) return false;
  // An entry with no window patterns matches no window.
  return std::ranges::any_of(e.windows, [&](const GlobPattern& g) { return g.matches(window_label); });
}
}  // namespace

// Unknown names are refused. For example "plugin:window|hide" from window "main" on the local page
// is allowed through core:window:allow-hide, while "plugin:shell|execute" was never reached, has
// no entry, and is refused.
bool is_allowed(const PermissionData& data, std::string_view command, std::string_view window_label, bool local_page) {
  const auto& t = data.grants;
  // A matching denial wins even when an allowance for the same command would also match.
  if (auto d = t.denied_commands.find(command); d != t.denied_commands.end())
    if (std::ranges::any_of(d->second, [&](const GrantEntry& e) { return entry_matches(e, window_label, local_page); }))
      return false;
  auto a = t.allowed_commands.find(command);
  if (a == t.allowed_commands.end()) return false;
  // Lookups take the string_view directly because the maps use std::less<>.
  return std::ranges::any_of(a->second,
                             [&](const GrantEntry& e) { return entry_matches(e, window_label, local_page); });
}

std::vector<std::string> opener_allowed_url_patterns(const PermissionData& data) {
  std::vector<std::string> out;
  auto s = data.grants.global_scopes.find("opener");
  // No reached opener permission carried a scope, so there is nothing to return.
  if (s == data.grants.global_scopes.end()) return out;
  for (const auto& v : s->second.allow)
    if (v.is_object() && v.contains("url") && v["url"].is_string()) out.push_back(v["url"].get<std::string>());
  return out;
}

}  // namespace vindle::permissions
