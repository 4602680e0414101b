#include "shell/short_slices.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/utsname.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace tallomir::shell {
namespace {

// The slice the kernel shows for the calling thread, where it shows one (a kernel with scheduler debugging).
std::optional<long long> shown_slice() {
    std::ifstream sched("/proc/thread-self/sched");
    for (std::string line; std::getline(sched, line);) {
        if (line.rfind("se.slice", 0) == 0) return std::stoll(line.substr(line.find(':') + 1));
    }
    return std::nullopt;
}

// Custom slices came with Linux 6.12; older kernels take the request and ignore it.
bool kernel_grants_slices() {
    utsname name{};
    int major = 0, minor = 0;
    return uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2 &&
           (major > 6 || (major == 6 && minor >= 12));
}

// Each case runs on a thread of its own, so the test process keeps its scheduling as it was.
TEST(ShortSlicesTest, OnlyTheAskingThreadChangesAndKeepsItsNiceValue) {
    std::thread([] {
        ASSERT_EQ(setpriority(PRIO_PROCESS, 0, 5), 0);  // raising the nice value needs no privilege
        const auto ordinary = shown_slice();
        EXPECT_TRUE(ask_for_short_slices());
        EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 5);
        EXPECT_EQ(sched_getscheduler(0) & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
        const auto now = shown_slice();
        if (now && kernel_grants_slices()) {
            EXPECT_EQ(*now, 100'000);
        }
        std::thread([ordinary] {
            EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
            EXPECT_EQ(shown_slice(), ordinary) << "a thread started afterwards gets ordinary slices";
        }).join();
    }).join();
}

TEST(ShortSlicesTest, AThreadOfAnotherPolicyIsLeftAlone) {
    std::thread([] {
        const sched_param none{};
        ASSERT_EQ(sched_setscheduler(0, SCHED_BATCH, &none), 0);
        EXPECT_FALSE(ask_for_short_slices());
        EXPECT_EQ(sched_getscheduler(0), SCHED_BATCH);
    }).join();
}

}  // namespace
}  // namespace tallomir::shell
