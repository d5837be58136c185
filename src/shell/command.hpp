#pragma once
// One command call of the page, as the shell hands it to the program's command handler.

#include "shell/app.hpp"

#include <functional>
#include <memory>
#include <string>

namespace vindle::shell {

// Settles one page call exactly once, from any thread; later settles are ignored.
class Responder {
 public:
  // `ok` true: the call resolves with the JSON value `json_text`; false: it rejects with it
  // (an error object, or a JSON string for the plain-text rejections).
  using Settle = std::function<void(bool ok, std::string json_text)>;

  explicit Responder(Settle settle);
  void resolve(std::string json_text) const;
  void reject(std::string json_text) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;       // the command name as sent
  std::string args_json;  // the argument object as JSON text, not parsed on the main thread
  Responder responder;
};

// The program's command handler: called on the main thread for every name that does not begin
// with "plugin:". Returns false (leaving `call` untouched) for a name it does not know; the shell
// then rejects with "Command {} not found".
using CommandHandler = std::function<bool(CommandCall& call, const AppHandle& app)>;

}  // namespace vindle::shell
