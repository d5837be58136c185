#pragma once
// The texts that cross between the page and the shell: replies, event delivery, and the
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

// The page's side of event delivery: one function, the same text every round, so that the page's
// script engine compiles it once and keeps it; each round's events come as its one argument,
// `DELIVER_ARGUMENT`, the JSON text of the round. Each event goes to each of its listeners in the
// order added, one `deliver` call each; a listener that throws does not keep the events after it
// from their listeners. Without the page's bridge the function does nothing.
extern const std::string_view DELIVER_FUNCTION;
inline constexpr const char* DELIVER_ARGUMENT = "round";

// One round of events for one window: the argument of `DELIVER_FUNCTION`.
class DeliveryRound {
 public:
  // `payload_json` is JSON text that the program wrote itself; it is passed on unread.
  void add(std::span<const std::uint64_t> ids, std::string_view event, std::string_view payload_json);
  bool empty() const { return events_ == 0; }
  std::size_t events() const { return events_; }
  // The round's text, valid UTF-8 (a byte that is not is replaced by U+FFFD), and a fresh round.
  std::string finish();

 private:
  void close_run();

  std::string body_;
  std::size_t events_ = 0;
  // Events in a row for the same listeners share one run: a busy stream's name is written once.
  std::vector<std::uint64_t> run_ids_;
  std::string run_event_;
  bool in_run_ = false;
};

// Glob match of a whole text, fnmatch(3) without flags: "*" any run of characters, "?" any one
// character, "[...]" a class, "\" quotes the next character.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace vindle::shell::ipc
