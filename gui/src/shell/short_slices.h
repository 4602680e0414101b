#pragma once
// A scheduling request for the GTK main thread.

namespace tallomir::shell {

// Asks the scheduler for short time slices for the calling thread; threads it starts later keep the
// ordinary ones. Meant for the GTK main thread: it does little per wake-up, and with a short slice a
// wake-up does not wait behind a busy thread, such as the page's renderer, that the scheduler put on the
// same CPU. A kernel without custom slices (before Linux 6.12) ignores the request. Leaves a thread of
// another policy than the ordinary one alone; false then, or when the kernel refused.
bool ask_for_short_slices();

}  // namespace tallomir::shell
