#pragma once
// Brings the program's windows to the front, for a second start of the program.

namespace tallomir::shell {

// Shows, raises and focuses every top-level window of the program (main thread only).
void present_windows();

}  // namespace tallomir::shell
