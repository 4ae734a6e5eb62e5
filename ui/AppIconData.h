#pragma once

#include <cstddef>

// Generated at build time from res/icon-48.png.
extern const unsigned char APP_ICON_PNG[];
extern const std::size_t APP_ICON_PNG_SIZE;
