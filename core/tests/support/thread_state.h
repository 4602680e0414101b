#pragma once
// What another thread of this process is doing, as the kernel sees it.

#include <sys/types.h>

#include <fstream>
#include <string>

namespace tallomir::test {

// True while thread `tid` of this process sleeps in the kernel (state S): blocked on a condition, a lock or
// a read. What "that thread is waiting now" looks like from outside; wait for it with eventually().
inline bool sleeping(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // "tid (name) S ...": the state follows the name, which may itself hold spaces and parentheses.
    const auto name_end = line.rfind(')');
    return name_end != std::string::npos && line.size() > name_end + 2 && line[name_end + 2] == 'S';
}

}  // namespace tallomir::test
