#pragma once
// One event for the page: its name and JSON payload, and what the shell may rely on when it queues it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallomir::shell {

// A list that travels beside its event's payload, whose items the page keeps by key from every event it
// receives (it accumulates them). Two undelivered events that carry one can be combined without losing an
// item: the newer event with its list replaced by the union of both lists, the newer item winning for a
// key seen in both. The payload holds `null` where the list belongs; the page's API puts the list there.
struct KeyedList {
    // The page starts its list over when the scope changes (another account), so lists of different
    // scopes are never combined.
    std::string scope;
    std::string path;    // where the list goes in the payload, keys joined by '.': "state.orders"
    std::size_t at = 0;  // the offset of the payload's `null` that stands for it
    // Same revision, same list: an event whose revision is that of a list the page holds need not carry
    // its text. A union of two lists carries the newer one's revision: to a page that keeps items by key,
    // having had the union is the same as having had both.
    std::uint64_t revision = 0;
    struct Item {
        std::string key;  // empty: the page does not keep the item
        std::size_t begin = 0;  // the item's text in `text`
        std::size_t end = 0;
    };
    struct Body {
        std::string text;  // the JSON array
        std::vector<Item> items;
    };
    // Shared by every event made with this revision, so an event whose list did not change costs no copy.
    std::shared_ptr<const Body> body;
};

struct PageEvent {
    std::string name;
    std::string payload_json;
    bool valid_utf8 = false;              // written by our JSON writer: no check needed before delivery
    std::optional<KeyedList> keyed_list;  // set: combinable with an undelivered event of the same name
};

// The newer event with the keyed lists of both: the older list's items first, in their order and with the
// newer value where the newer list has the same key, then the newer list's other items. Both must carry
// a keyed list of the same scope. Lists of the same revision are the same: the newer event as it is.
PageEvent combine_keyed(const PageEvent& older, const PageEvent& newer);

// The payload with its keyed list in place, as the page reads it.
std::string whole_payload(const PageEvent& event);

}  // namespace tallomir::shell
