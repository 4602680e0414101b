#include "shell/page_event_queue.h"

#include "diag.h"

#include <algorithm>

namespace tallomir::shell {

PageEventQueue::PageEventQueue(std::set<std::string> latest_only, std::size_t max_in_flight, std::size_t max_pending)
    : latest_only_(std::move(latest_only)),
      max_in_flight_(std::max<std::size_t>(1, max_in_flight)),
      max_pending_(std::max<std::size_t>(1, max_pending)) {}

void PageEventQueue::push(PageEvent event) {
    if (latest_only_.count(event.name) != 0) {
        // The newer one goes to the back, so the page still sees it after everything emitted before it.
        std::erase_if(queue_, [&](const PageEvent& queued) { return queued.name == event.name; });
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
    ++generation_;
}

std::optional<PageEventQueue::Delivery> PageEventQueue::next() {
    if (!ready_ || in_flight_ >= max_in_flight_ || queue_.empty()) return std::nullopt;
    PageEvent event = std::move(queue_.front());
    queue_.pop_front();
    ++in_flight_;
    return Delivery{std::move(event), generation_};
}

void PageEventQueue::delivered(std::uint64_t page_generation) {
    if (page_generation == generation_ && in_flight_ > 0) --in_flight_;
}

}  // namespace tallomir::shell
