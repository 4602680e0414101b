/*
 * CommandTest gives each test its own GuiState backed by an InMemorySecretStore, and an AppHandle
 * whose core already holds one RecordingWindow. ctx() addresses commands to that window, so any
 * events they emit or close requests they make can be read back from `window`. The scripted broker
 * exists from the start, but commands only see it after connect_broker(), and they only see a
 * snapshot after store_snapshot(). Until then both stay unset, which is how tests reach the "Not
 * connected" and no-state paths. The free builders fill only the fields a snapshot entry needs for
 * lookups.
 */
#pragma once
// What every command test needs: a GUI state with an in-memory credential store, an application handle
// with one recording window "main", a scripted broker to connect, and snapshot builders.

#include "commands/commands.h"
#include "config/secret_store.h"
#include "scripted_broker.h"
#include "shell/app_core.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tallomir::test {

// Records what it is given instead of showing anything. One mutex guards both the event list and
// the close counter, so commands can write them while a test reads them from another thread.
class RecordingWindow : public shell::Window {
public:
    const std::string& label() const override { return label_; }
    void emit(const std::string& event, const std::string& payload_json) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(event, payload_json);
    }
    void request_close() override {
        std::lock_guard lock(mutex_);
        ++close_requests_;
    }
    // Returns a copy taken under the lock, so callers can iterate it without holding the lock.
    std::vector<std::pair<std::string, std::string>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Goes through events(), so the lock is taken once for the whole copy rather than once per
    // name.
    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const auto& event : events()) names.push_back(event.first);
        return names;
    }
    int close_requests() const {
        std::lock_guard lock(mutex_);
        return close_requests_;
    }

private:
    const std::string label_ = "main";
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
    int close_requests_ = 0;
};

class CommandTest : public ::testing::Test {
protected:
    // Registers the window before any test body runs, so every command finds a window labelled
    // "main", the same label ctx() names.
    CommandTest() { app.core()->add_window(window); }

    // Built anew on each call from the current `gui` member, so a test that replaces `gui`
    // mid-test gets the new state on its next command.
    commands::CommandContext ctx() const { return {app, gui, "main"}; }
    void connect_broker() { gui->broker.set(broker); }
    void store_snapshot(AppState state) { gui->state.set(std::move(state)); }

    // Declared before `gui` because members are initialised in declaration order and `gui` is
    // constructed with this store.
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    std::shared_ptr<GuiState> gui = std::make_shared<GuiState>(std::nullopt, secrets);
    shell::AppHandle app;
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    std::shared_ptr<ScriptedBroker> broker = std::make_shared<ScriptedBroker>();
};

inline Instrument instrument(std::optional<std::string> id, std::optional<std::string> symbol,
                             std::optional<std::string> description = std::nullopt) {
    Instrument i;
    i.id = std::move(id);
    i.symbol = std::move(symbol);
    i.description = std::move(description);
    return i;
}

inline Position position(std::optional<std::string> symbol, std::optional<double> quantity,
                         std::optional<std::string> position_code = std::nullopt) {
    Position p;
    p.symbol = std::move(symbol);
    p.quantity = quantity;
    // The key is set only when a code is given, and its first part is always left empty.
    if (position_code) p.position_key = PositionKey{std::nullopt, std::move(position_code)};
    return p;
}

inline Account account(std::string id, std::optional<bool> paper_money) {
    Account a;
    a.id = std::move(id);
    a.paper_money = paper_money;
    return a;
}

// Runs `body` with standard error captured; gives what was written.
template <typename F>
std::string stderr_of(F&& body) {
    ::testing::internal::CaptureStderr();
    body();
    return ::testing::internal::GetCapturedStderr();
}

}  // namespace tallomir::test
