#include "shell/main_thread.h"

#include "diag.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>

namespace tallomir::shell {

namespace {

// The posting threads wake the loop through an eventfd of its own, written after the queue's lock is let
// go: waking it through GLib (adding an idle source) holds GLib's lock of the loop while the loop wakes,
// and the woken loop blocks on that lock at once - two wake-ups and a hand-over per post. A platform
// tuning: its bench and when it can go are in gui/src/platform_tunings.md.
struct MainQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    bool signalled = false;  // a wake-up is written, or about to be, and the queue not yet drained
    int wake_fd = -1;        // opened by the first post
};

MainQueue& main_queue() {
    static auto* queue = new MainQueue;  // lives as long as the process: threads may post during exit
    return *queue;
}

// One source drains the whole queue, so the order holds whatever GLib does with several sources. It is a
// source of the default context, not g_main_context_invoke, which runs at once on the caller's thread when
// no loop is running (before gtk_main, during shutdown).
gboolean drain(gint wake_fd, GIOCondition, gpointer) {
    MainQueue& queue = main_queue();
    for (;;) {
        std::function<void()> item;
        {
            std::lock_guard lock(queue.mutex);
            if (queue.work.empty()) {
                // Read under the lock: a post after it finds `signalled` false and writes again.
                eventfd_t count = 0;
                eventfd_read(wake_fd, &count);
                queue.signalled = false;
                return G_SOURCE_CONTINUE;
            }
            item = std::move(queue.work.front());
            queue.work.pop_front();
        }
        try {
            item();
        } catch (const std::exception& error) {
            // An exception must not unwind through GLib's C frames; the item has already done what it could.
            diag_line("[shell] work on the main thread failed: {}", error.what());
        } catch (...) {
            diag_line("[shell] work on the main thread failed: unknown exception");
        }
    }
}

}  // namespace

void post_to_main(std::function<void()> work) {
    MainQueue& queue = main_queue();
    int wake = -1;
    {
        std::lock_guard lock(queue.mutex);
        if (queue.wake_fd < 0) {
            queue.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (queue.wake_fd < 0) throw std::system_error(errno, std::generic_category(), "main thread wake-up");
            g_unix_fd_add_full(G_PRIORITY_DEFAULT, queue.wake_fd, G_IO_IN, drain, nullptr, nullptr);
        }
        queue.work.push_back(std::move(work));
        if (!queue.signalled) {
            queue.signalled = true;
            wake = queue.wake_fd;
        }
    }
    if (wake >= 0) eventfd_write(wake, 1);
}

}  // namespace tallomir::shell
