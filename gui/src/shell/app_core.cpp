/*
 * Implements the reply of a page call, AppHandle's forwarding and the AppCore registry. AppCore
 * guards its handler, window list and state map with one mutex, and copies the handler or the
 * window list out before calling into them, so no callback runs under that lock. invoke builds an
 * InvokeMessage that carries a handle back to this core, plus the reply. The reply's shared State
 * lets only the first answer through and refuses any call left unanswered. AppCore must be owned
 * by a shared_ptr, because invoke calls shared_from_this.
 */
#include "shell/app_core.h"

#include <algorithm>

namespace tallomir::shell {

// ---- InvokeReply ----

struct InvokeReply::State {
    Sink sink;
    std::mutex mutex;
    bool answered = false;

    // Whoever sends first wins; the sink runs outside the lock.
    bool claim() {
        std::lock_guard lock(mutex);
        // exchange gives back the old flag, so only the first caller sees false and gets true.
        return !std::exchange(answered, true);
    }
    // Runs when the last InvokeReply copy is gone, so a dropped call still gets a refusal.
    ~State() {
        if (!answered && sink) sink(Answer::Refusal, "The command ended without an answer");
    }
};

InvokeReply::InvokeReply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void InvokeReply::resolve(std::string json_text) const {
    if (state_->claim()) state_->sink(Answer::Value, std::move(json_text));
}

void InvokeReply::reject(std::string error_text) const {
    if (state_->claim()) state_->sink(Answer::Refusal, std::move(error_text));
}

void InvokeReply::reject_outcome_unknown(std::string error_text) const {
    if (state_->claim()) state_->sink(Answer::UnknownOutcome, std::move(error_text));
}

bool InvokeReply::answered() const {
    std::lock_guard lock(state_->mutex);
    return state_->answered;
}

std::string command_not_found_text(const std::string& command) { return "Command " + command + " not found"; }

// ---- AppHandle ----

AppHandle::AppHandle() : core_(std::make_shared<AppCore>()) {}
AppHandle::AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

bool AppHandle::emit(const std::string& event, const std::string& payload_json) const {
    return core_->emit(event, payload_json);
}

bool AppHandle::emit(PageEvent event) const { return core_->emit(std::move(event)); }

std::optional<std::string> AppHandle::close_window(const std::string& label) const {
    auto window = core_->window(label);
    // Success only means the close was requested, not that the window has closed.
    if (!window) return "window not found: " + label;
    window->request_close();
    return std::nullopt;
}

bool AppHandle::manage_any(std::type_index type, std::shared_ptr<void> value) const {
    return core_->manage(type, std::move(value));
}

std::shared_ptr<void> AppHandle::state_any(std::type_index type) const { return core_->state(type); }

// ---- AppCore ----

void AppCore::set_handler(InvokeHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void AppCore::invoke(std::string command, nlohmann::json args, std::string window, InvokeReply reply) {
    InvokeHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    // Copied because `command` is moved into the message but is still needed for the not-found
    // text.
    const std::string name = command;
    if (args.is_null()) args = nlohmann::json::object();  // the page may call without arguments
    InvokeMessage message{std::move(command), std::move(args), std::move(window), AppHandle(shared_from_this()),
                          reply};
    // If the handler has already answered before returning false, this reject is ignored by
    // claim().
    if (!handler || !handler(std::move(message))) reply.reject(command_not_found_text(name));
}

void AppCore::add_window(std::shared_ptr<Window> window) {
    std::lock_guard lock(mutex_);
    windows_.push_back(std::move(window));
}

void AppCore::remove_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    // Removes every window with that label, not only the first.
    std::erase_if(windows_, [&](const auto& w) { return w->label() == label; });
}

void AppCore::remove_window(const Window* window) {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [&](const auto& w) { return w.get() == window; });
}

std::shared_ptr<Window> AppCore::window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    for (const auto& w : windows_) {
        if (w->label() == label) return w;
    }
    return nullptr;
}

std::size_t AppCore::window_count() const {
    std::lock_guard lock(mutex_);
    return windows_.size();
}

bool AppCore::emit(const std::string& event, const std::string& payload_json) {
    return emit(PageEvent{event, payload_json, false, std::nullopt});
}

bool AppCore::emit(PageEvent event) {
    std::vector<std::shared_ptr<Window>> targets;
    {
        std::lock_guard lock(mutex_);
        targets = windows_;
    }
    // Every window but the last gets a copy, and the last one takes the event by move; with 3
    // windows, that is 2 copies and 1 move.
    for (std::size_t i = 0; i + 1 < targets.size(); ++i) targets[i]->emit_event(event);
    if (!targets.empty()) targets.back()->emit_event(std::move(event));
    return !targets.empty();
}

bool AppCore::manage(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(mutex_);
    // emplace keeps a value already registered for the type and reports false.
    return states_.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppCore::state(std::type_index type) const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(type);
    // Null for an unregistered type, which AppHandle::state passes on as a null pointer of T.
    return it == states_.end() ? nullptr : it->second;
}

}  // namespace tallomir::shell
