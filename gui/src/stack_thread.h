#pragma once
// Runs a function on a thread of its own with a chosen stack size, and waits for it.

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

namespace tallomir {

// Throws std::system_error when the thread cannot be created. `work` must not throw.
void run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

// The value of `fn`, computed on a new thread with `stack_bytes` of stack. An exception of `fn` is rethrown
// here; std::system_error when the thread cannot be created.
template <typename F>
auto call_on_thread_with_stack(std::size_t stack_bytes, F fn) -> std::invoke_result_t<F> {
    std::optional<std::invoke_result_t<F>> value;
    std::exception_ptr error;
    run_on_thread_with_stack(stack_bytes, [&] {
        try {
            value.emplace(fn());
        } catch (...) {
            error = std::current_exception();
        }
    });
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

}  // namespace tallomir
