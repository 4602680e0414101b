#include "shell/page_event_queue.h"

#include "diag.h"

#include <algorithm>

namespace tallomir::shell {

PageEventQueue::PageEventQueue(std::set<std::string> latest_only, std::size_t max_in_flight, std::size_t max_pending)
    : latest_only_(std::move(latest_only)),
      max_in_flight_(std::max<std::size_t>(1, max_in_flight)),
      max_pending_(std::max<std::size_t>(1, max_pending)) {}

void PageEventQueue::push(PageEvent event) {
    if (is_latest_only(event.name)) {
        // Only the last undelivered one of this name can be replaced: one before it belongs to another
        // scope, and the page must see that one first.
        const auto last = std::find_if(queue_.rbegin(), queue_.rend(),
                                       [&](const PageEvent& queued) { return queued.name == event.name; });
        if (last != queue_.rend()) {
            const bool old_keyed = last->keyed_list.has_value();
            const bool new_keyed = event.keyed_list.has_value();
            bool replace = !old_keyed && !new_keyed;
            if (old_keyed && new_keyed && last->keyed_list->scope == event.keyed_list->scope) {
                event = combine_keyed(*last, event);
                ++combined_;
                replace = true;
            }
            // The newer one goes to the back, so the page still sees it after everything emitted before it.
            if (replace) queue_.erase(std::next(last).base());
        }
    }
    queue_.push_back(std::move(event));
    if (queue_.size() > max_pending_) {
        diag_line("[shell] page event queue full: dropping \"{}\"", queue_.front().name);
        queue_.pop_front();
        ++dropped_;
    }
}

void PageEventQueue::page_ready() { ready_ = true; }

void PageEventQueue::page_reset() {
    ready_ = false;
    in_flight_ = 0;  // deliveries to the old page end with it
    latest_only_in_flight_ = 0;
    kept_revisions_.clear();
    ++generation_;
}

std::optional<PageEventQueue::Delivery> PageEventQueue::next(bool latest_only_may_go) {
    if (!ready_ || in_flight_ >= max_in_flight_ || queue_.empty()) return std::nullopt;
    const bool latest_only = is_latest_only(queue_.front().name);
    if (latest_only && (!latest_only_may_go || latest_only_in_flight_ > 0)) return std::nullopt;
    PageEvent event = std::move(queue_.front());
    queue_.pop_front();
    ++in_flight_;
    if (latest_only) ++latest_only_in_flight_;
    Delivery delivery{std::move(event), generation_, latest_only, false};
    // Only one latest-only delivery of a name is outstanding, so the page has read the list before this
    // one (or its failure was reported) by the time this one goes.
    if (latest_only && delivery.event.keyed_list) {
        const std::uint64_t revision = delivery.event.keyed_list->revision;
        const auto [kept, inserted] = kept_revisions_.try_emplace(delivery.event.name, revision);
        delivery.list_kept = !inserted && kept->second == revision;
        kept->second = revision;
    }
    return delivery;
}

void PageEventQueue::delivered(std::uint64_t page_generation, bool latest_only) {
    if (page_generation != generation_) return;
    if (in_flight_ > 0) --in_flight_;
    if (latest_only && latest_only_in_flight_ > 0) --latest_only_in_flight_;
}

}  // namespace tallomir::shell
