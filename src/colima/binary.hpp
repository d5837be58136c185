#pragma once
// Finding the `colima` program: the settings' path, then PATH, then two fixed places. The outcome,
// "not found" included, is remembered until a settings save clears it.

#include "error.hpp"

#include <string>

namespace vindle::colima {

// The path of the `colima` executable, or ColimaNotInstalled.
Result<std::string> resolve_binary();

// Forgets the remembered outcome; the next resolve_binary searches again.
void invalidate_binary_cache();

// Whether `path` (links followed) is the file this process runs from. Run as colima, the program
// would start another copy of itself with every status pass.
bool is_this_program(const std::string& path);

}  // namespace vindle::colima
