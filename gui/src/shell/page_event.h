#pragma once
// One event for the page: its name and JSON payload, and what the shell may rely on when it queues it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallomir::shell {

// A list in the payload whose items the page keeps by key from every event it receives (it accumulates
// them). Two undelivered payloads that carry one can be combined without losing an item: the newer payload
// with its list replaced by the union of both lists, the newer item winning for a key seen in both.
struct KeyedList {
    // The page starts its list over when the scope changes (another account), so lists of different
    // scopes are never combined.
    std::string scope;
    std::size_t begin = 0;  // the array's text in the payload, from '[' to one past ']'
    std::size_t end = 0;
    // Set: that same text, shared by every event its writer made with this very list. Whoever holds the
    // list of an earlier event can tell by the pointer alone that this one carries nothing new.
    std::shared_ptr<const std::string> text;
    struct Item {
        std::string key;  // empty: the page does not keep the item
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    std::vector<Item> items;
};

struct PageEvent {
    std::string name;
    std::string payload_json;
    bool valid_utf8 = false;              // written by our JSON writer: no check needed before delivery
    std::optional<KeyedList> keyed_list;  // set: combinable with an undelivered event of the same name
};

// The newer event with the keyed lists of both: the older list's items first, in their order and with the
// newer value where the newer list has the same key, then the newer list's other items. Both must carry
// a keyed list of the same scope.
PageEvent combine_keyed(const PageEvent& older, const PageEvent& newer);

// What stands in a split payload where its keyed list was: a JSON string no writer of ours produces
// from broker data (it starts with a NUL character).
inline constexpr std::string_view kListMark = R"("\u0000tallomir:list")";

// A keyed event's payload with its list's text taken out and the mark put in its place.
struct SplitPayload {
    std::string payload;
    std::shared_ptr<const std::string> list;  // the list's shared text, or a copy when it has none
};
// None when the payload already holds the mark's text somewhere: then it can only go whole.
std::optional<SplitPayload> split_keyed(const PageEvent& event);

}  // namespace tallomir::shell
