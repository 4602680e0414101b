/*
 * Merges the keyed lists of two undelivered events, and splices a keyed list back into its
 * payload. combine_keyed builds a new JSON array text and records each item's offsets in a fresh
 * Body, which the result then shares. whole_payload puts that text where the payload's `null`
 * placeholder sits.
 */
#include "shell/page_event.h"

#include <string_view>
#include <unordered_map>

namespace tallomir::shell {

namespace {

// The placeholder's text: whole_payload replaces exactly this many characters at the list's `at`.
constexpr std::string_view kListSlot = "null";

std::string_view item_text(const KeyedList::Body& body, const KeyedList::Item& item) {
    return std::string_view(body.text).substr(item.begin, item.end - item.begin);
}

}  // namespace

PageEvent combine_keyed(const PageEvent& older, const PageEvent& newer) {
    const KeyedList& old_list = *older.keyed_list;
    const KeyedList& new_list = *newer.keyed_list;
    // The copy already carries the newer scope, path, revision and `at`; only its body is swapped
    // below.
    PageEvent out = newer;
    out.valid_utf8 = newer.valid_utf8 && older.valid_utf8;
    // Equal revisions mean equal lists, so nothing is rebuilt and the newer body is shared as it
    // is.
    if (old_list.revision == new_list.revision) return out;

    const KeyedList::Body& old_body = *old_list.body;
    const KeyedList::Body& new_body = *new_list.body;
    std::unordered_map<std::string_view, std::size_t> newer_by_key;
    for (std::size_t i = 0; i < new_body.items.size(); ++i) {
        // A key that appears twice maps to its last index, the item the page ends with.
        if (!new_body.items[i].key.empty()) newer_by_key[new_body.items[i].key] = i;
    }

    auto body = std::make_shared<KeyedList::Body>();
    std::string& text = body->text;
    text.reserve(old_body.text.size() + new_body.text.size());
    text.push_back('[');
    std::vector<bool> placed(new_body.items.size(), false);
    // Writes a comma before every item but the first and records the item's begin and end offsets
    // in the new text.
    auto add = [&](const std::string& key, std::string_view item) {
        if (!body->items.empty()) text.push_back(',');
        const std::size_t start = text.size();
        text.append(item);
        body->items.push_back({key, start, text.size()});
    };
    for (const auto& item : old_body.items) {
        if (item.key.empty()) continue;  // the page never kept it
        const auto found = newer_by_key.find(item.key);
        if (found == newer_by_key.end()) {
            add(item.key, item_text(old_body, item));
        } else if (!placed[found->second]) {
            const auto& replacement = new_body.items[found->second];
            add(replacement.key, item_text(new_body, replacement));
            placed[found->second] = true;
        }
    }
    // Newer items not yet placed follow in their own order; keyless newer items always go, while
    // keyless older ones were skipped above.
    for (std::size_t i = 0; i < new_body.items.size(); ++i) {
        const auto& item = new_body.items[i];
        // A key twice in one list: the page ends with the last one.
        if (placed[i] || (!item.key.empty() && newer_by_key[item.key] != i)) continue;
        add(item.key, item_text(new_body, item));
    }
    text.push_back(']');
    out.keyed_list->body = std::move(body);
    return out;
}

std::string whole_payload(const PageEvent& event) {
    if (!event.keyed_list) return event.payload_json;
    const KeyedList& list = *event.keyed_list;
    std::string out = event.payload_json;
    // `at` must be the offset of the placeholder in payload_json, or the wrong text is replaced.
    out.replace(list.at, kListSlot.size(), list.body->text);
    return out;
}

}  // namespace tallomir::shell
