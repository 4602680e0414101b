#include "shell/main_thread.h"

#include <glib.h>

#include <deque>
#include <mutex>

namespace tallomir::shell {

namespace {

struct MainQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    bool scheduled = false;
};

MainQueue& main_queue() {
    static auto* queue = new MainQueue;  // lives as long as the process: threads may post during exit
    return *queue;
}

// One idle source drains the whole queue, so the order holds whatever GLib does with several sources.
// g_idle_add_full rather than g_main_context_invoke, which runs at once on the caller's thread when no loop
// is running (before gtk_main, during shutdown).
gboolean drain(gpointer) {
    MainQueue& queue = main_queue();
    for (;;) {
        std::function<void()> item;
        {
            std::lock_guard lock(queue.mutex);
            if (queue.work.empty()) {
                queue.scheduled = false;
                return G_SOURCE_REMOVE;
            }
            item = std::move(queue.work.front());
            queue.work.pop_front();
        }
        try {
            item();
        } catch (...) {
            // An exception must not unwind through GLib's C frames; the item has already done what it could.
        }
    }
}

}  // namespace

void post_to_main(std::function<void()> work) {
    MainQueue& queue = main_queue();
    std::lock_guard lock(queue.mutex);
    queue.work.push_back(std::move(work));
    if (!queue.scheduled) {
        queue.scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
    }
}

}  // namespace tallomir::shell
