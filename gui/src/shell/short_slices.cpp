#include "shell/short_slices.h"

#include <linux/sched.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tallomir::shell {

bool ask_for_short_slices() {
    if (sched_getscheduler(0) != SCHED_OTHER) return false;  // e.g. started with chrt: not ours to change
    // The kernel's struct sched_attr (its first version); glibc has no wrapper for sched_setattr.
    struct {
        std::uint32_t size;
        std::uint32_t policy;
        std::uint64_t flags;
        std::int32_t nice;
        std::uint32_t priority;
        std::uint64_t runtime;  // for an ordinary thread: the slice it asks for, in ns
        std::uint64_t deadline;
        std::uint64_t period;
    } attr{};
    attr.size = sizeof attr;
    attr.policy = SCHED_OTHER;
    attr.flags = SCHED_FLAG_RESET_ON_FORK;  // threads started from here on get ordinary slices
    // The call sets the nice value too: the thread's own (Linux keeps one per thread) stays.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    if (nice == -1 && errno != 0) return false;
    attr.nice = nice;
    attr.runtime = 100'000;  // 0.1 ms, the shortest the kernel grants
    return syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

}  // namespace tallomir::shell
