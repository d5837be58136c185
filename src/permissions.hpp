#pragma once
// The permission data that gates the shell's own "plugin:" operations for the page: the catalogue,
// the page's one capability and the grant table resolved from them.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::permissions {

// A scope value: a structured value (texts, lists, maps from text to value).
using ScopeValue = nlohmann::json;

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;  // commands it allows
  std::vector<std::string> deny;   // commands it denies
  std::optional<std::vector<ScopeValue>> scope_allow;
  std::optional<std::vector<ScopeValue>> scope_deny;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Permission or set identifiers of the same area, or "area:identifier" for another area.
  std::vector<std::string> members;
};

struct Area {
  PermissionSet default_set;
  std::map<std::string, Permission, std::less<>> permissions;
};

// Area key ("core:window", "opener") → its entry.
using Catalogue = std::map<std::string, Area, std::less<>>;

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;   // window label patterns
  std::vector<std::string> webviews;  // web-view label patterns
  bool local = true;                  // the embedded page only
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;  // "area:identifier" references
};

// A glob over window labels: "*" any run, "?" one character, "[...]" a class ("[!...]" negated),
// "\" quotes the next character.
class GlobPattern {
 public:
  static std::optional<GlobPattern> parse(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  explicit GlobPattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

struct ExecutionContext {
  bool local = true;                     // the embedded page
  std::vector<std::string> remote_urls;  // URL patterns, when not local
  bool operator==(const ExecutionContext&) const = default;
};

struct GrantEntry {
  ExecutionContext context;
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  std::optional<std::size_t> scope_id;
};

struct GlobalScope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

struct GrantTable {
  std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed_commands;
  std::map<std::string, std::vector<GrantEntry>, std::less<>> denied_commands;
  std::map<std::size_t, GlobalScope> command_scopes;
  std::map<std::string, GlobalScope, std::less<>> global_scopes;  // by area key
  bool check_app_commands = false;
};

struct PermissionData {
  Catalogue catalogue;
  Capability capability;
  GrantTable grants;
};

// The catalogue and the capability as compiled into the program.
Catalogue build_catalogue();
Capability page_capability();

// Resolves `capability` against `catalogue`; nullopt when a reference names nothing or a label
// pattern does not parse.
std::optional<GrantTable> resolve_grants(const Catalogue& catalogue, const Capability& capability);

// Builds the data (called once, on the context thread).
std::shared_ptr<const PermissionData> build_permission_data();

// True when the grant table allows the full command name ("plugin:window|start_dragging") to the
// window labelled `window_label` showing the local (embedded) page, or a remote page when `local_page`
// is false.
bool is_allowed(const PermissionData& data, std::string_view command, std::string_view window_label, bool local_page);

// The opener's global scope: the allowed URL patterns ("mailto:*", "tel:*", "http://*", "https://*").
std::vector<std::string> opener_allowed_url_patterns(const PermissionData& data);

}  // namespace vindle::permissions
