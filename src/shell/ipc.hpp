#pragma once
// The texts that cross between the page and the shell: replies, event delivery scripts, and the
// checks on addresses that the page asks for or comes from.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::shell::ipc {

// The reply of one call: {"ok":true,"value":V} or {"ok":false,"error":E}, V and E JSON texts.
std::string reply_ok(std::string_view value_json);
std::string reply_error(std::string_view error_json);

// `text` as a JSON string (invalid UTF-8 replaced), the form of every plain-text rejection.
std::string json_string(std::string_view text);

// True for an address of the embedded page: scheme "app", host "localhost".
bool is_embedded_page(std::string_view uri);

// One script that hands a run of events to the page, each to its listeners in the order added.
// A listener that throws does not keep the events after it from their listeners.
class DeliveryScript {
 public:
  // `payload_json` is JSON text.
  void add(std::span<const std::uint64_t> ids, std::string_view event, std::string_view payload_json);
  bool empty() const { return events_ == 0; }
  std::size_t events() const { return events_; }
  std::string finish();

 private:
  void close_run();

  std::string body_;
  std::size_t events_ = 0;
  // Events in a row for the same listeners share one call: a busy stream's name is written once.
  std::vector<std::uint64_t> run_ids_;
  std::string run_event_;
  std::string run_payloads_;  // the JSON array text of the run so far
  bool in_run_ = false;
};

// Glob match of a whole text, fnmatch(3) without flags: "*" any run of characters, "?" any one
// character, "[...]" a class, "\" quotes the next character.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace vindle::shell::ipc
