#pragma once
// The permission data that gates the shell's own "plugin:" operations for the page: the catalogue,
// the page's one capability and the grant table resolved from them.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::permissions {

struct PermissionData;  // catalogue + capability + grant table

// Builds the data (called once, on the context thread).
std::shared_ptr<const PermissionData> build_permission_data();

// True when the grant table allows the full command name ("plugin:window|start_dragging") to the
// window labelled `window_label` showing the local (embedded) page, or a remote page when `local_page`
// is false.
bool is_allowed(const PermissionData& data, std::string_view command, std::string_view window_label,
                bool local_page);

// The opener's global scope: the allowed URL patterns ("mailto:*", "tel:*", "http://*", "https://*").
std::vector<std::string> opener_allowed_url_patterns(const PermissionData& data);

}  // namespace vindle::permissions
