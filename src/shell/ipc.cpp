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
  GUriPtr parsed(g_uri_parse(s.c_str(), G_URI_FLAGS_NONE, &raw));
  err.reset(raw);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed.get());
  const char* host = g_uri_get_host(parsed.get());
  return scheme && host && std::string_view(scheme) == "app" && std::string_view(host) == "localhost" &&
         g_uri_get_port(parsed.get()) == -1 && !g_uri_get_userinfo(parsed.get());
}

// A round is an array of runs, [[listener ids], "event", [payloads]], decoded by one JSON.parse:
// the payloads stay data whatever they hold ("__proto__" as a member name is a member like any
// other), and the function that walks them is compiled once, not once per round.
const std::string_view DELIVER_FUNCTION =
    "var v=window.__vindle__;if(!v||!v.deliver)return;"
    "var runs=JSON.parse(round);"
    "for(var k=0;k<runs.length;k++){var ids=runs[k][0],n=runs[k][1],ps=runs[k][2];"
    "for(var j=0;j<ps.length;j++)for(var i=0;i<ids.length;i++){"
    "try{v.deliver(ids[i],n,ps[j]);}catch(e){Promise.reject(e);}}}";

void DeliveryRound::add(std::span<const std::uint64_t> ids, std::string_view event, std::string_view payload_json) {
  bool same = in_run_ && event == run_event_ && std::equal(ids.begin(), ids.end(), run_ids_.begin(), run_ids_.end());
  if (!same) {
    close_run();
    run_ids_.assign(ids.begin(), ids.end());
    run_event_ = event;
    in_run_ = true;
    body_ += body_.empty() ? "[[[" : ",[[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i) body_ += ',';
      body_ += std::to_string(ids[i]);
    }
    body_ += "],";
    body_ += json_string(event);
    body_ += ",[";
  } else {
    body_ += ',';
  }
  body_ += payload_json;
  ++events_;
}

void DeliveryRound::close_run() {
  if (!in_run_) return;
  body_ += "]]";
  in_run_ = false;
}

std::string DeliveryRound::finish() {
  close_run();
  std::string s = body_.empty() ? std::string("[]") : std::move(body_) + ']';
  body_.clear();
  events_ = 0;
  // The round crosses as a string, which must be UTF-8; the program's own texts are, so the walk
  // over them is the whole cost.
  const char* bad = nullptr;
  if (!g_utf8_validate_len(s.data(), static_cast<gssize>(s.size()), &bad)) {
    GCharPtr valid(g_utf8_make_valid(s.data(), static_cast<gssize>(s.size())));
    s = valid.get();
  }
  return s;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  return ::fnmatch(std::string(pattern).c_str(), std::string(text).c_str(), 0) == 0;
}

}  // namespace vindle::shell::ipc
