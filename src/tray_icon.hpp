#pragma once
// The tray icon's image: a 44 x 44 indexed-palette PNG, compiled into the program.

#include <span>

namespace vindle::tray {

std::span<const unsigned char> tray_icon_png();

}  // namespace vindle::tray
