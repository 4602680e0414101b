#pragma once
// The events waiting for one page. A page can only receive events once its script listens, which it shows
// by its first call; until then (and again after a reload) events wait here instead of being lost.
// Delivery has no back-pressure of its own, so at most `max_in_flight` deliveries are outstanding, and an
// event whose payload replaces the previous one ("state-update" carries the whole snapshot) drops its
// undelivered predecessor. Not thread-safe: the window's own thread uses it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>

namespace tallomir::shell {

struct PageEvent {
    std::string name;
    std::string payload_json;
};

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
    };
    // The next event to deliver, when the page listens and the in-flight bound allows.
    std::optional<Delivery> next();
    // One outstanding delivery has finished; one made to a page that has since gone is not counted.
    void delivered(std::uint64_t page_generation);

    std::size_t pending() const { return queue_.size(); }
    std::size_t in_flight() const { return in_flight_; }
    std::size_t dropped() const { return dropped_; }

private:
    std::set<std::string> latest_only_;
    std::size_t max_in_flight_;
    std::size_t max_pending_;
    std::deque<PageEvent> queue_;
    bool ready_ = false;
    std::size_t in_flight_ = 0;
    std::size_t dropped_ = 0;
    std::uint64_t generation_ = 0;
};

}  // namespace tallomir::shell
