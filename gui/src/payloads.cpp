#include "payloads.h"

#include "util/json_writer.h"

namespace tallomir {

std::string state_update_json(const StateUpdatePayload& payload) {
    std::string out;
    JsonObjectWriter writer(out);
    serialize_app_state(payload.state, writer.key("state"));
    writer.close();
    return out;
}

std::string connection_status_json(const ConnectionStatusPayload& payload) {
    std::string out;
    JsonObjectWriter writer(out);
    writer.field("connected", payload.connected);
    writer.field("account", payload.account);
    writer.field("status", payload.status);
    writer.close();
    return out;
}

bool emit_state_update(const shell::AppHandle& app, const std::string& event, const StateUpdatePayload& payload) {
    return app.emit(event, state_update_json(payload));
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
