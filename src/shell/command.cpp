/*
 * Copies of a Responder share one State, whose atomic flag lets only the first resolve or reject,
 * from any thread, reach the settle function.
 */
#include "shell/command.hpp"

#include <atomic>

namespace vindle::shell {

struct Responder::State {
  Settle settle;
  std::atomic<bool> settled{false};
};

Responder::Responder(Settle settle) : state_(std::make_shared<State>()) { state_->settle = std::move(settle); }

void Responder::resolve(std::string json_text) const {
  if (!state_->settled.exchange(true)) state_->settle(true, std::move(json_text));
}

void Responder::reject(std::string json_text) const {
  if (!state_->settled.exchange(true)) state_->settle(false, std::move(json_text));
}

}  // namespace vindle::shell
