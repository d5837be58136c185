/*
 * Tests the permission data from build_permission_data: a catalogue of areas, each with its
 * permissions and a "default" set, and a grant table resolved from it and keyed by command name,
 * with per-window entries. The data is built once for the suite, and the fixture tests share it
 * read-only. Further tests check is_allowed against window labels and local or remote pages, the
 * opener's URL scope, the GlobPattern matcher, and resolve_grants failing on references that name
 * nothing.
 */
#include "permissions.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vindle::permissions {
namespace {

class Permissions : public ::testing::Test {
 protected:
  // Building once per suite keeps the fixture tests cheap, and the reset in TearDownTestSuite
  // makes sure nothing outlives the suite.
  static void SetUpTestSuite() { data_ = build_permission_data(); }
  static void TearDownTestSuite() { data_.reset(); }
  // Dereferences data_ without a check, so it may only be called between SetUpTestSuite and
  // TearDownTestSuite.
  static const PermissionData& data() { return *data_; }
  static inline std::shared_ptr<const PermissionData> data_;
};

TEST_F(Permissions, CatalogueShape) {
  struct Case {
    const char* area;
    std::size_t permissions;
    std::size_t default_members;
  };
  // Expected permission count and default-set size for each area key. Core has no permissions of
  // its own: its default set lists the other core areas' default sets, which is why its members
  // are checked differently below.
  const Case cases[] = {
      {"core", 0, 9},          {"core:app", 28, 7},      {"core:event", 8, 4},     {"core:image", 10, 5},
      {"core:menu", 44, 22},   {"core:path", 16, 8},     {"core:resources", 2, 1}, {"core:tray", 22, 11},
      {"core:webview", 36, 4}, {"core:window", 152, 26}, {"opener", 7, 3},         {"shell", 10, 1},
  };
  const auto& cat = data().catalogue;
  EXPECT_EQ(cat.size(), 12u);
  std::size_t total = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.area);
    auto a = cat.find(c.area);
    ASSERT_NE(a, cat.end());
    EXPECT_EQ(a->second.permissions.size(), c.permissions);
    EXPECT_EQ(a->second.default_set.identifier, "default");
    EXPECT_EQ(a->second.default_set.description, "");
    EXPECT_EQ(a->second.default_set.members.size(), c.default_members);
    // Every default member names a permission of the area (or, for core, another area's set).
    for (const auto& m : a->second.default_set.members) {
      // For core, a member such as "core:path:default" loses its 8-character ":default" suffix,
      // which leaves "core:path", and that must be a catalogue key.
      if (std::string_view(c.area) == "core") {
        EXPECT_TRUE(m.ends_with(":default")) << m;
        EXPECT_TRUE(cat.contains(m.substr(0, m.size() - 8))) << m;
      } else {
        EXPECT_TRUE(a->second.permissions.contains(m)) << m;
      }
    }
    total += a->second.permissions.size();
  }
  // The sum of the counts above is 0+28+8+10+44+16+2+22+36+152+7+10 = 335, so an area gaining or
  // losing a permission fails here as well as in its own row.
  EXPECT_EQ(total, 335u);
  // Compared as vectors, so the order of the default members is checked as well as their presence.
  EXPECT_EQ(cat.at("core").default_set.members,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(cat.at("opener").default_set.members,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
  EXPECT_EQ(cat.at("shell").default_set.members, (std::vector<std::string>{"allow-open"}));
}

// allow-x / deny-x pairs for every command; the opener's scope set is the only exception.
TEST_F(Permissions, NamingRule) {
  // The map key of each permission must equal the permission's own identifier.
  for (const auto& [key, area] : data().catalogue) {
    for (const auto& [id, p] : area.permissions) {
      SCOPED_TRACE(key + " " + id);
      EXPECT_EQ(id, p.identifier);
      // The one permission that carries a scope instead of commands: four allowed scope entries,
      // no commands and no deny scope.
      if (key == "opener" && id == "allow-default-urls") {
        EXPECT_TRUE(p.allow.empty());
        EXPECT_TRUE(p.deny.empty());
        ASSERT_TRUE(p.scope_allow.has_value());
        EXPECT_EQ(p.scope_allow->size(), 4u);
        EXPECT_FALSE(p.scope_deny.has_value());
        continue;
      }
      EXPECT_FALSE(p.scope_allow.has_value());
      EXPECT_FALSE(p.scope_deny.has_value());
      // Every other identifier is "allow-" or "deny-" plus exactly one command, and the opposite
      // command list must be empty.
      const bool allow = id.starts_with("allow-");
      ASSERT_TRUE(allow || id.starts_with("deny-"));
      const auto& cmds = allow ? p.allow : p.deny;
      const auto& none = allow ? p.deny : p.allow;
      ASSERT_EQ(cmds.size(), 1u);
      EXPECT_TRUE(none.empty());
      // The identifier comes from the command by turning underscores into hyphens. For example,
      // the command start_dragging gives allow-start-dragging, and its twin is
      // deny-start-dragging.
      std::string expected = cmds[0];
      for (auto& ch : expected)
        if (ch == '_') ch = '-';
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + expected);
      // Its twin exists.
      EXPECT_TRUE(area.permissions.contains((allow ? "deny-" : "allow-") + expected));
    }
  }
  // A spot check of that derivation for one command in core:window.
  EXPECT_TRUE(data().catalogue.at("core:window").permissions.contains("allow-start-dragging"));
  EXPECT_TRUE(data().catalogue.at("core:window").permissions.contains("deny-start-dragging"));
}

TEST_F(Permissions, GrantTableShape) {
  const auto& g = data().grants;
  // 95 command names in all. Each has one entry except the event listen and unlisten names, which
  // have two each, so 93 + 2×2 = 97 entries.
  EXPECT_EQ(g.allowed_commands.size(), 95u);
  std::size_t entries = 0;
  for (const auto& [name, list] : g.allowed_commands) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(name.starts_with("plugin:"));
    const bool twice = name == "plugin:event|listen" || name == "plugin:event|unlisten";
    EXPECT_EQ(list.size(), twice ? 2u : 1u);
    for (const auto& e : list) {
      // Every entry is limited to local pages and to the single window pattern "main", with no
      // webview limit and no scope of its own.
      EXPECT_TRUE(e.context.local);
      ASSERT_EQ(e.windows.size(), 1u);
      EXPECT_EQ(e.windows[0].text(), "main");
      EXPECT_TRUE(e.webviews.empty());
      EXPECT_FALSE(e.scope_id.has_value());
    }
    entries += list.size();
  }
  EXPECT_EQ(entries, 97u);
  // Nothing is denied and no command has a scope. App commands are not checked, and the only
  // global scope is the opener's, which has no deny part.
  EXPECT_TRUE(g.denied_commands.empty());
  EXPECT_TRUE(g.command_scopes.empty());
  EXPECT_FALSE(g.check_app_commands);
  ASSERT_EQ(g.global_scopes.size(), 1u);
  EXPECT_TRUE(g.global_scopes.contains("opener"));
  EXPECT_TRUE(g.global_scopes.at("opener").deny.empty());
}

TEST_F(Permissions, AllowedCommandsByArea) {
  struct Case {
    const char* area;
    std::vector<std::string> commands;
  };
  // The lists hold 7+4+5+22+2+8+1+1+11+4+30 = 95 commands, matching the size of the grant table.
  const Case cases[] = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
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
        "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors",
        "current_monitor",
        "cursor_position",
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
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "set_focus",
        "show",
        "start_dragging",
        "theme",
        "title"}},
  };
  // Builds each name the way the table keys it: "plugin:", then the area without any "core:"
  // prefix, then "|" and the command, e.g. plugin:window|start_dragging. The two sets must be
  // equal, so any grant that appears or disappears fails here.
  std::set<std::string> expected;
  for (const auto& c : cases)
    for (const auto& cmd : c.commands) expected.insert("plugin:" + std::string(c.area) + "|" + cmd);
  std::set<std::string> actual;
  for (const auto& [name, list] : data().grants.allowed_commands) actual.insert(name);
  EXPECT_EQ(actual, expected);
  // Each granted name must also pass is_allowed for the main window from a local page.
  for (const auto& name : expected) EXPECT_TRUE(is_allowed(data(), name, "main", true)) << name;
}

TEST_F(Permissions, RefusedCommands) {
  struct Case {
    const char* area;
    std::vector<std::string> commands;
  };
  // Commands that have allow- permissions in the catalogue but are not covered by the granted
  // sets. is_allowed must refuse each one, even for main from a local page.
  const Case cases[] = {
      {"window",
       {"center",
        "close",
        "create",
        "destroy",
        "maximize",
        "minimize",
        "request_user_attention",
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
        "start_resize_dragging",
        "toggle_maximize",
        "unmaximize",
        "unminimize"}},
      {"webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
        "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus", "set_webview_position",
        "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_show"}},
      {"app",
       {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers", "remove_data_store",
        "set_app_theme", "set_dock_visibility"}},
      {"shell", {"execute", "kill", "spawn", "stdin_write"}},
      {"opener", {"open_path"}},
  };
  // The expected length of each list above, in the same order, so a dropped or duplicated line is
  // caught instead of silently shrinking the test.
  const std::size_t sizes[] = {46, 14, 7, 4, 1};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.area);
    EXPECT_EQ(c.commands.size(), sizes[i]);
    // shell and opener are top-level catalogue keys, and every other area sits under "core:".
    const std::string key = std::string(c.area) == "shell" || std::string(c.area) == "opener"
                                ? std::string(c.area)
                                : "core:" + std::string(c.area);
    const auto& perms = data().catalogue.at(key).permissions;
    for (const auto& cmd : c.commands) {
      const std::string name = "plugin:" + std::string(c.area) + "|" + cmd;
      // Known to the catalogue, yet not granted.
      std::string allow = "allow-" + cmd;
      // Same underscore-to-hyphen rule as in NamingRule, e.g. set_always_on_top becomes
      // allow-set-always-on-top.
      for (auto& ch : allow)
        if (ch == '_') ch = '-';
      EXPECT_TRUE(perms.contains(allow)) << name;
      EXPECT_FALSE(is_allowed(data(), name, "main", true)) << name;
    }
  }
}

TEST_F(Permissions, WindowAndPage) {
  struct Case {
    const char* name;
    const char* command;
    const char* label;
    bool local;
    bool allowed;
  };
  // A command is allowed only with the exact label main and a local page. main2, xmain and the
  // empty label fail because the label must match the whole pattern, and a remote page fails
  // because every entry requires a local context. The name must match a table key exactly,
  // including the "plugin:" prefix, no "core:", and letter case.
  const Case cases[] = {
      {"drag from main", "plugin:window|start_dragging", "main", true, true},
      {"drag from another window", "plugin:window|start_dragging", "other", true, false},
      {"label with main as prefix", "plugin:window|start_dragging", "main2", true, false},
      {"label with main as suffix", "plugin:window|start_dragging", "xmain", true, false},
      {"empty label", "plugin:window|start_dragging", "", true, false},
      {"drag from a remote page", "plugin:window|start_dragging", "main", false, false},
      {"listen", "plugin:event|listen", "main", true, true},
      {"unlisten", "plugin:event|unlisten", "main", true, true},
      {"listen from another window", "plugin:event|listen", "other", true, false},
      {"listen from a remote page", "plugin:event|listen", "main", false, false},
      {"unlisten from a remote page", "plugin:event|unlisten", "main", false, false},
      {"own command is not in the table", "host_os", "main", true, false},
      {"unknown area", "plugin:fs|read_file", "main", true, false},
      {"name without plugin prefix", "window|start_dragging", "main", true, false},
      {"core prefix kept", "plugin:core:window|start_dragging", "main", true, false},
      {"case differs", "plugin:Window|start_dragging", "main", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_allowed(data(), c.command, c.label, c.local), c.allowed);
  }
}

TEST_F(Permissions, OpenerScope) {
  // The patterns must come back in the order of the opener's scope entries.
  EXPECT_EQ(opener_allowed_url_patterns(data()),
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  const auto& allow = data().grants.global_scopes.at("opener").allow;
  ASSERT_EQ(allow.size(), 4u);
  // Each allowed scope value must be an object with exactly one member.
  for (const auto& v : allow) {
    EXPECT_TRUE(v.is_object());
    EXPECT_EQ(v.size(), 1u);
  }
}

TEST(GlobPattern, Matching) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // "*" may match nothing, so "*" matches "" while "m*" still needs the m. "?" takes exactly one
  // character, [..] is a set, [!..] its complement and [a-c] a range, and a backslash makes the
  // next character literal.
  const Case cases[] = {
      {"main", "main", true},    {"main", "Main", false},    {"main", "mai", false},
      {"main", "mainx", false},  {"m*", "main", true},       {"m*", "", false},
      {"*", "", true},           {"m?in", "main", true},     {"m?in", "min", false},
      {"*n", "main", true},      {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxbyy", false},
      {"[mn]ain", "nain", true}, {"[!m]ain", "main", false}, {"[a-c]x", "bx", true},
      {"\\*", "*", true},        {"\\*", "a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    auto g = GlobPattern::parse(c.pattern);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->matches(c.text), c.match);
  }
  // An unclosed bracket and a trailing backslash with nothing to escape are rejected at parse time
  // instead of being read as literals.
  EXPECT_FALSE(GlobPattern::parse("[ab").has_value());
  EXPECT_FALSE(GlobPattern::parse("ab\\").has_value());
}

// A reference that names nothing must not resolve silently into a smaller grant.
TEST(ResolveGrants, UnknownReferenceFails) {
  auto cat = build_catalogue();
  struct Case {
    const char* name;
    const char* ref;
  };
  const Case cases[] = {
      {"unknown area", "core:fs:default"},
      {"unknown permission", "core:window:allow-teleport"},
      {"unknown set member", "opener:nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capability for each case, so each run carries exactly one bad reference.
    auto cap = page_capability();
    cap.permissions.push_back(c.ref);
    EXPECT_FALSE(resolve_grants(cat, cap).has_value());
  }
  // A window pattern that fails to parse must also make the whole resolution fail.
  auto cap = page_capability();
  cap.windows.push_back("[broken");
  EXPECT_FALSE(resolve_grants(cat, cap).has_value());
}

}  // namespace
}  // namespace vindle::permissions
