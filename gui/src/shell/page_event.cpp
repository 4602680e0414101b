#include "shell/page_event.h"

#include <string_view>
#include <unordered_map>

namespace tallomir::shell {

PageEvent combine_keyed(const PageEvent& older, const PageEvent& newer) {
    const KeyedList& old_list = *older.keyed_list;
    const KeyedList& new_list = *newer.keyed_list;
    const std::string_view old_text(older.payload_json);
    const std::string_view new_text(newer.payload_json);

    std::unordered_map<std::string_view, std::size_t> newer_by_key;
    for (std::size_t i = 0; i < new_list.items.size(); ++i) {
        if (!new_list.items[i].key.empty()) newer_by_key[new_list.items[i].key] = i;
    }

    PageEvent out{newer.name, {}, newer.valid_utf8 && older.valid_utf8, KeyedList{new_list.scope, 0, 0, {}, {}}};
    std::string& text = out.payload_json;
    KeyedList& list = *out.keyed_list;
    text.reserve(old_text.size() + new_text.size());
    text.append(new_text.substr(0, new_list.begin));
    list.begin = text.size();
    text.push_back('[');
    std::vector<bool> placed(new_list.items.size(), false);
    auto add = [&](const std::string& key, std::string_view item) {
        if (list.items.size() > 0) text.push_back(',');
        const std::size_t start = text.size();
        text.append(item);
        list.items.push_back({key, start, text.size()});
    };
    for (const auto& item : old_list.items) {
        if (item.key.empty()) continue;  // the page never kept it
        const auto found = newer_by_key.find(item.key);
        if (found == newer_by_key.end()) {
            add(item.key, old_text.substr(item.begin, item.end - item.begin));
        } else if (!placed[found->second]) {
            const auto& replacement = new_list.items[found->second];
            add(replacement.key, new_text.substr(replacement.begin, replacement.end - replacement.begin));
            placed[found->second] = true;
        }
    }
    for (std::size_t i = 0; i < new_list.items.size(); ++i) {
        const auto& item = new_list.items[i];
        // A key twice in one list: the page ends with the last one.
        if (placed[i] || (!item.key.empty() && newer_by_key[item.key] != i)) continue;
        add(item.key, new_text.substr(item.begin, item.end - item.begin));
    }
    text.push_back(']');
    list.end = text.size();
    text.append(new_text.substr(new_list.end));
    return out;
}

std::optional<SplitPayload> split_keyed(const PageEvent& event) {
    const KeyedList& list = *event.keyed_list;
    const std::string_view text(event.payload_json);
    const std::string_view before = text.substr(0, list.begin);
    const std::string_view after = text.substr(list.end);
    if (before.find(kListMark) != std::string_view::npos || after.find(kListMark) != std::string_view::npos) {
        return std::nullopt;
    }
    SplitPayload out;
    out.payload.reserve(before.size() + kListMark.size() + after.size());
    out.payload.append(before).append(kListMark).append(after);
    out.list = list.text ? list.text : std::make_shared<const std::string>(text.substr(list.begin, list.end - list.begin));
    return out;
}

}  // namespace tallomir::shell
