#pragma once
// One broker operation run on the blocking pool, and the three ways it can end that every command tells
// apart: the operation's answer, the broker's own CoreError, or a task that never finished (an exception
// other than CoreError escaped it, or it was cancelled), which the page sees as "Task join error: {}".

#include "error.h"
#include "gui_state.h"
#include "runtime.h"

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace tallomir::commands {

// A new reference to the connected broker, or nullptr when none is stored. The lock is released on return,
// so the broker's work never happens under it.
inline std::shared_ptr<Broker> broker_handle(GuiState& gui) { return gui.broker.get(); }

template <typename T>
struct BrokerOutcome {
    std::optional<T> value;                // the operation's answer
    std::optional<CoreError> error;        // the broker refused or failed
    std::optional<std::string> task_error; // "Task join error: {}"
};

// Runs `call` (which owns its broker reference and copies of its arguments) on the blocking pool and waits
// for it. A void operation answers std::monostate.
template <typename F>
auto run_broker_call(F call) {
    using R = std::invoke_result_t<F&>;
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    using Answer = std::variant<Value, CoreError>;

    auto handle = spawn_blocking([call = std::move(call)]() mutable -> Answer {
        try {
            if constexpr (std::is_void_v<R>) {
                call();
                return Answer(std::in_place_index<0>);
            } else {
                return Answer(std::in_place_index<0>, call());
            }
        } catch (const CoreError& error) {
            return Answer(std::in_place_index<1>, error);
        }
    });

    BrokerOutcome<Value> outcome;
    try {
        Answer answer = handle.join();
        if (answer.index() == 0) {
            outcome.value.emplace(std::get<0>(std::move(answer)));
        } else {
            outcome.error.emplace(std::get<1>(std::move(answer)));
        }
    } catch (const JoinError& error) {
        outcome.task_error = "Task join error: " + std::string(error.what());
    }
    return outcome;
}

}  // namespace tallomir::commands
