#include "payloads.h"

#include "util/json_writer.h"

namespace tallomir {

std::string connection_status_json(const ConnectionStatusPayload& payload) {
    std::string out;
    JsonObjectWriter writer(out);
    writer.field("connected", payload.connected);
    writer.field("account", payload.account);
    writer.field("status", payload.status);
    writer.close();
    return out;
}

namespace {

std::string order_key(const Order& order) {
    if (order.order_chain_id && !order.order_chain_id->empty()) return *order.order_chain_id;
    if (order.order_id && !order.order_id->empty()) return *order.order_id;
    return {};
}

}  // namespace

shell::PageEvent state_update_event(const std::string& event, const AppState& state,
                                    std::shared_ptr<const std::string>* last_list) {
    shell::PageEvent out{event, {}, true, shell::KeyedList{}};
    std::string& text = out.payload_json;
    OrdersLayout layout;
    JsonObjectWriter writer(text);
    serialize_app_state(state, writer.key("state"), &layout);
    writer.close();

    shell::KeyedList& orders = *out.keyed_list;
    const auto& account = state.current_account;
    orders.scope = account ? "account:" + account->id : "no account";
    orders.begin = layout.begin;
    orders.end = layout.end;
    const std::string_view list_text = std::string_view(text).substr(layout.begin, layout.end - layout.begin);
    if (last_list != nullptr && *last_list && **last_list == list_text) {
        orders.text = *last_list;
    } else {
        orders.text = std::make_shared<const std::string>(list_text);
        if (last_list != nullptr) *last_list = orders.text;
    }
    orders.items.reserve(layout.items.size());
    for (std::size_t i = 0; i < layout.items.size(); ++i) {
        orders.items.push_back({order_key(state.orders[i]), layout.items[i].first, layout.items[i].second});
    }
    return out;
}

bool emit_connection_status(const shell::AppHandle& app, const std::string& event,
                            const ConnectionStatusPayload& payload) {
    return app.emit(event, connection_status_json(payload));
}

bool emit_status_message(const shell::AppHandle& app, const std::string& text) {
    std::string out;
    append_json_string(out, text);
    return app.emit(kStatusMessageEvent, out);
}

}  // namespace tallomir
