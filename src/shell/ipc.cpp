#include "shell/ipc.hpp"

#include <fnmatch.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include "shell/gobject.hpp"

namespace vindle::shell::ipc {

std::string reply_ok(std::string_view value_json) {
  std::string r;
  r.reserve(value_json.size() + 20);
  r += R"({"ok":true,"value":)";
  r += value_json;
  r += '}';
  return r;
}

std::string reply_error(std::string_view error_json) {
  std::string r;
  r.reserve(error_json.size() + 20);
  r += R"({"ok":false,"error":)";
  r += error_json;
  r += '}';
  return r;
}

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_embedded_page(std::string_view uri) {
  std::string s(uri);
  GErrorPtr err;
  GError* raw = nullptr;
  GUri* parsed = g_uri_parse(s.c_str(), G_URI_FLAGS_NONE, &raw);
  err.reset(raw);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  bool ok = scheme && host && std::string_view(scheme) == "app" && std::string_view(host) == "localhost" &&
            g_uri_get_port(parsed) == -1 && !g_uri_get_userinfo(parsed);
  g_uri_unref(parsed);
  return ok;
}

void DeliveryScript::add(std::span<const std::uint64_t> ids, std::string_view event, std::string_view payload_json) {
  bool same = in_run_ && event == run_event_ && std::equal(ids.begin(), ids.end(), run_ids_.begin(), run_ids_.end());
  if (!same) {
    close_run();
    run_ids_.assign(ids.begin(), ids.end());
    run_event_ = event;
    in_run_ = true;
    body_ += "d([";
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i) body_ += ',';
      body_ += std::to_string(ids[i]);
    }
    body_ += "],";
    body_ += json_string(event);
    body_ += ',';
    run_payloads_ = '[';
  } else {
    run_payloads_ += ',';
  }
  run_payloads_ += payload_json;
  ++events_;
}

// A run's payloads are one JSON text, decoded by JSON.parse: they stay data whatever they hold
// ("__proto__" as a member name is a member like any other), and a round of thousands of events is
// one literal per run, not thousands, for the page's script engine to compile and later collect.
void DeliveryScript::close_run() {
  if (!in_run_) return;
  run_payloads_ += ']';
  body_ += "JSON.parse(";
  body_ += json_string(run_payloads_);
  body_ += "));";
  run_payloads_.clear();
  in_run_ = false;
}

std::string DeliveryScript::finish() {
  close_run();
  std::string s =
      "(function(){var v=window.__vindle__;if(!v||!v.deliver)return;"
      "function d(ids,n,ps){for(var j=0;j<ps.length;j++)for(var i=0;i<ids.length;i++){"
      "try{v.deliver(ids[i],n,ps[j]);}catch(e){Promise.reject(e);}}}";
  s += body_;
  s += "})()";
  body_.clear();
  events_ = 0;
  return s;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  return ::fnmatch(std::string(pattern).c_str(), std::string(text).c_str(), 0) == 0;
}

}  // namespace vindle::shell::ipc
