#pragma once
// One broker operation run for a command, and the three ways it can end that every command tells
// apart: the operation's answer, the broker's own CoreError, or an operation that never finished (an
// exception other than CoreError escaped it), which the page sees as "Task join error: {}".

#include "error.h"
#include "gui_state.h"
#include "runtime.h"

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>  // std::monostate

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

// Runs `call` (which owns its broker reference and copies of its arguments) and gives how it ended. A void
// operation answers std::monostate.
//
// The call runs on the command's own worker, which would otherwise only park waiting for a blocking-pool
// thread to do it: the same worker is taken either way (the task pool grows when every worker is busy, so a
// slow broker call still never stops another command), and a trader's order leaves one thread wake-up
// sooner. An exception other than CoreError ends it as a blocking task's would: "Task join error: {}".
template <typename F>
auto run_broker_call(F call) {
    using R = std::invoke_result_t<F&>;
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

    BrokerOutcome<Value> outcome;
    try {
        if constexpr (std::is_void_v<R>) {
            call();
            outcome.value.emplace();
        } else {
            outcome.value.emplace(call());
        }
    } catch (const CoreError& error) {
        outcome.error.emplace(error);
    } catch (...) {
        outcome.task_error = "Task join error: " + Runtime::panic_text(std::current_exception());
    }
    return outcome;
}

}  // namespace tallomir::commands
