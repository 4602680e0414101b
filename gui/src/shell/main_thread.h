#pragma once
// Runs work on the GTK main thread, from any thread, in the order in which it was posted.
// Every WebKit, JSC and GVariant call for the page goes through here.

#include <functional>

namespace tallomir::shell {

// Queued for the default main context; runs once the main loop runs (also when posted from the main thread).
void post_to_main(std::function<void()> work);

}  // namespace tallomir::shell
