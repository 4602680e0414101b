/*
 * Builds the JSON payloads of the page events and sends them through an AppHandle.
 * state_update_event serializes the whole AppState under "state", while serialize_app_state hands
 * the orders back apart through OrdersApart, and then attaches them beside the payload as a keyed
 * list. When the caller's LastOrders already holds a body for the same orders revision, that body
 * is reused and the orders are not written again. The two emit functions only format the text and
 * pass it to AppHandle::emit.
 */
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

// The chain id wins over the order id; an order with neither, or with both empty, gets the empty
// key.
std::string order_key(const Order& order) {
    if (order.order_chain_id && !order.order_chain_id->empty()) return *order.order_chain_id;
    if (order.order_id && !order.order_id->empty()) return *order.order_id;
    return {};
}

}  // namespace

shell::PageEvent state_update_event(const std::string& event, const AppState& state, LastOrders* last) {
    shell::PageEvent out{event, {}, true, shell::KeyedList{}};
    // Reuse needs both a stored body and an equal revision; with `last` null, every call writes
    // the orders.
    const bool known = last != nullptr && last->body && last->revision == state.orders_revision();
    OrdersApart apart;
    apart.write = !known;
    JsonObjectWriter writer(out.payload_json);
    serialize_app_state(state, writer.key("state"), &apart);
    writer.close();

    shell::KeyedList& orders = *out.keyed_list;
    const auto& account = state.current_account;
    orders.scope = account ? "account:" + account->id : "no account";
    orders.path = "state.orders";
    orders.at = apart.at;
    orders.revision = state.orders_revision();
    if (known) {
        orders.body = last->body;
        return out;
    }
    auto body = std::make_shared<shell::KeyedList::Body>();
    body->text = std::move(apart.text);
    body->items.reserve(apart.items.size());
    // Item i is paired with state.orders[i], so the serializer's items must follow state.orders
    // one for one.
    for (std::size_t i = 0; i < apart.items.size(); ++i) {
        body->items.push_back({order_key(state.orders[i]), apart.items[i].first, apart.items[i].second});
    }
    orders.body = std::move(body);
    // Remembered for the next call, which can then skip writing the orders while the revision
    // stays the same.
    if (last != nullptr) *last = {orders.revision, orders.body};
    return out;
}

bool emit_connection_status(const shell::AppHandle& app, const std::string& event,
                            const ConnectionStatusPayload& payload) {
    return app.emit(event, connection_status_json(payload));
}

bool emit_status_message(const shell::AppHandle& app, const std::string& text) {
    std::string out;
    // The payload is the text as one JSON string value, not an object.
    append_json_string(out, text);
    return app.emit(kStatusMessageEvent, out);
}

}  // namespace tallomir
