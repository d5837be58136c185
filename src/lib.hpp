#pragma once

namespace vindle {

// The whole life of the process: logging, the window shell, the context, the loop.
// Returns the loop's exit status.
int run();

}  // namespace vindle

namespace vindle::shell {
struct CommandCall;
class App;
}  // namespace vindle::shell

#include <memory>

namespace vindle {

// The program's command handler: answers `host_os` at once and starts every other known command
// as a task of its own. False for a name that is not one of the page's commands.
bool dispatch_command(shell::CommandCall& call, const std::shared_ptr<shell::App>& app);

}  // namespace vindle
