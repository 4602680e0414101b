#pragma once
// The application as the native side's code sees it: managed state, event emission and window closing.
// AppHandle is a cheap copy; every operation may be called from any thread.

#include "shell/page_event.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

namespace tallomir::shell {

// A page host: the GTK window or a test transport's connection. Both operations may be called from any
// thread; the window carries them out on its own thread, in the order in which they were made.
class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual void emit(const std::string& event, const std::string& payload_json) = 0;
    // The same with what the queue may rely on (see PageEvent); a host without a queue sends it as is.
    // Taken by value: a state's payload is large, and the last window can have it without a copy.
    // A window that does not take keyed lists apart gets the payload whole.
    virtual void emit_event(PageEvent event) { emit(event.name, whole_payload(event)); }
    virtual void request_close() = 0;
};

class AppCore;

class AppHandle {
public:
    AppHandle();  // a handle of a fresh, window-less application (tests)
    explicit AppHandle(std::shared_ptr<AppCore> core);

    // Sends `event` with its JSON payload to the page of every window. False when there is no window.
    bool emit(const std::string& event, const std::string& payload_json) const;
    bool emit(PageEvent event) const;

    // Asks the window `label` to close. Gives the error text when there is no such window.
    std::optional<std::string> close_window(const std::string& label) const;

    // Managed state, one value per type. `manage` keeps the value already registered and gives false.
    template <typename T>
    bool manage(std::shared_ptr<T> value) const {
        return manage_any(std::type_index(typeid(T)), std::move(value));
    }
    template <typename T>
    std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(state_any(std::type_index(typeid(T))));
    }

    const std::shared_ptr<AppCore>& core() const { return core_; }

private:
    bool manage_any(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<void> state_any(std::type_index type) const;

    std::shared_ptr<AppCore> core_;
};

}  // namespace tallomir::shell
