/*
 * Runs `work` on a new pthread whose stack size is set through its attributes, and joins it before
 * returning, so `work` is passed by address and never copied.
 */
#include "stack_thread.h"

#include <pthread.h>

#include <system_error>

namespace tallomir {

namespace {
void* trampoline(void* work) {
    (*static_cast<const std::function<void()>*>(work))();
    return nullptr;
}
}  // namespace

void run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) throw std::system_error(rc, std::generic_category());
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    // pthread_create takes a void*, and trampoline casts it back to a const pointer.
    if (rc == 0) rc = pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category());
    pthread_join(thread, nullptr);
}

}  // namespace tallomir
