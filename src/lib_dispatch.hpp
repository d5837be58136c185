#pragma once
// The command dispatch: matches a page call's name on the main thread and runs the row's body as a
// task of its own on the runtime.

#include "command_table.hpp"
#include "shell/command.hpp"

#include <span>
#include <string_view>

namespace vindle {

// The operating system the program was built for, the answer of `host_os`.
#if defined(__linux__)
inline constexpr std::string_view HOST_OS = "linux";
#else
#error "only Linux builds are supported"
#endif

// Reads a call's argument text as the task does before a row runs; the error is the whole
// rejection text. Text that is not one JSON value cannot come from the page's own serialiser.
json::Decoded<json::Json> parse_args(std::string_view command, std::string_view args_json);

// The rows of every area, in one table (built once).
std::span<const CommandRow> command_rows();

// The dispatch over an explicit table: `host_os` settles at once on the calling thread; a name with
// a row in `rows` moves the call into a detached task and returns true; any other name returns false
// and leaves `call` untouched.
bool dispatch_command_with(std::span<const CommandRow> rows, shell::CommandCall& call, const shell::AppHandle& app);

}  // namespace vindle
