#pragma once
// The desktop side's diagnostic switch: on when TALLOMIR_DEBUG held valid UTF-8 text (the empty text too)
// at the first call anywhere in the process. Fixed from then on; any thread may call it.

namespace tallomir {

bool debug_enabled();

}  // namespace tallomir
