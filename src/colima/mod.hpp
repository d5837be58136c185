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

}  // namespace vindle::colima
