// Navigation policy: the web view shows the embedded page and nothing else.

#include "log/log.hpp"
#include "shell/app_state.hpp"
#include "shell/gobject.hpp"
#include "shell/ipc.hpp"

namespace vindle::shell {

namespace {

bool external_link(std::string_view uri) {
  GCharPtr scheme(g_uri_parse_scheme(std::string(uri).c_str()));
  if (!scheme) return false;
  std::string_view s = scheme.get();
  return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

const char* decision_uri(WebKitPolicyDecision* decision) {
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  auto* request = webkit_navigation_action_get_request(action);
  return request ? webkit_uri_request_get_uri(request) : nullptr;
}

// The web view shows the embedded page and nothing else: other addresses are refused in every frame,
// and new-window links to the desktop's kinds of address go to the desktop's handler.
void decide(Window& w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

}  // namespace

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) noexcept {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  try {
    decide(*static_cast<Window*>(data), decision, type);
  } catch (...) { webkit_policy_decision_ignore(decision); }
  return TRUE;
}

namespace {

void decide(Window& w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    const char* uri = decision_uri(decision);
    if (uri && ipc::is_embedded_page(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      log::write(log::Level::debug, kTarget, "refused a navigation away from the embedded page",
                 {{"uri", uri ? uri : ""}});
      webkit_policy_decision_ignore(decision);
    }
    return;
  }
  const char* uri = decision_uri(decision);
  std::string link = uri ? uri : "";
  webkit_policy_decision_ignore(decision);
  if (!external_link(link)) return;
  for (auto& p : w.rt->plugins) {
    if (p->open_new_window_link(link, w.rt->ctx)) break;
  }
}

}  // namespace

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept { return nullptr; }

void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) noexcept {
  const char* uri = webkit_web_view_get_uri(view);
  try {
    static_cast<Window*>(data)->shows_embedded_page = uri && ipc::is_embedded_page(uri);
  } catch (...) { static_cast<Window*>(data)->shows_embedded_page = false; }
}

// A new document starts without listeners: those of the one before died with it.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  auto* w = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_STARTED) w->listeners.clear();
  if (event == WEBKIT_LOAD_COMMITTED && w->rt->new_document) {
    try {
      w->rt->new_document();
    } catch (const std::exception& e) {
      log::write(log::Level::warn, kTarget, std::string("new document hook: ") + e.what());
    }
  }
}

}  // namespace vindle::shell
