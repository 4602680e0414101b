#pragma once
// The events waiting for one page. A page can only receive events once its script listens, which it shows
// by its first call; until then (and again after a reload) events wait here instead of being lost.
// Delivery has no back-pressure of its own, so at most `max_in_flight` deliveries are outstanding.
// A "latest only" event (e.g. "state-update", which carries the whole snapshot) has at most one delivery
// outstanding and goes out only when the caller lets it (`next`'s `latest_only_may_go`: the window paces
// them, shell/frame_pacing.h); a newer one replaces its undelivered predecessor, and when both carry a keyed list of the same scope the
// two lists are combined, so no item the page accumulates is lost.
// A latest-only event's keyed list goes to the page only when its revision is not that of the list the
// page got with the event's last delivery: a state carries every order many times a second while mostly
// its quotes move, and the page need not read the same orders again. Not thread-safe: the
// window's own thread uses it.

#include "shell/page_event.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace tallomir::shell {

class PageEventQueue {
public:
    PageEventQueue(std::set<std::string> latest_only, std::size_t max_in_flight = 4, std::size_t max_pending = 1024);

    void push(PageEvent event);

    // The page listens now (its first call) / a new page is loading or the page process is gone.
    void page_ready();
    void page_reset();
    bool ready() const { return ready_; }

    struct Delivery {
        PageEvent event;
        std::uint64_t page_generation;  // hand back to `delivered`
        bool latest_only = false;       // hand back to `delivered`
        // The page keeps the event's keyed list from the delivery before: the list's text is not sent.
        bool list_kept = false;

        // How the page API takes it (page_api.js): "whole", "sent" (the list's text goes apart) or "kept".
        const char* form() const { return !event.keyed_list ? "whole" : list_kept ? "kept" : "sent"; }
    };
    // The next event to deliver, when the page listens and the bounds allow; a latest-only event only when
    // `latest_only_may_go`. Events go out in the order pushed: a latest-only event that has to wait keeps
    // those behind it waiting too.
    std::optional<Delivery> next(bool latest_only_may_go = true);
    // One outstanding delivery has finished; one made to a page that has since gone is not counted.
    void delivered(std::uint64_t page_generation, bool latest_only = false);
    // A delivery of `name` failed: the page may not keep the list it carried, so the next one carries it.
    void delivery_failed(const std::string& name) { kept_revisions_.erase(name); }

    std::size_t pending() const { return queue_.size(); }
    std::size_t in_flight() const { return in_flight_; }
    std::size_t dropped() const { return dropped_; }
    std::size_t combined() const { return combined_; }

private:
    bool is_latest_only(const std::string& name) const { return latest_only_.count(name) != 0; }

    std::set<std::string> latest_only_;
    std::size_t max_in_flight_;
    std::size_t max_pending_;
    std::deque<PageEvent> queue_;
    std::map<std::string, std::uint64_t> kept_revisions_;  // by event name: the revision of the page's list
    bool ready_ = false;
    std::size_t in_flight_ = 0;
    std::size_t latest_only_in_flight_ = 0;
    std::size_t dropped_ = 0;
    std::size_t combined_ = 0;
    std::uint64_t generation_ = 0;
};

}  // namespace tallomir::shell
