/*
 * Measures the memory and CPU use of a process and all its descendants from /proc. process_tree
 * maps each pid to its parent and grows the set from the root until a pass adds nothing.
 * pss_sample and cpu_times read smaps_rollup and per-thread schedstat for each process in that
 * set, grouping figures by the process's comm name. print_cpu_per_update diffs two CpuTimes taken
 * around a run, and process_cpu_ms sums one process name's threads.
 */
#include "process_stats.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <tuple>

namespace window_bench {

namespace fs = std::filesystem;

namespace {

std::optional<pid_t> parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The command name sits in parentheses and may contain spaces, so reading starts two
    // characters past the last ')'. There the state letter comes first, then the parent pid.
    const auto close = text.rfind(')');
    // A process that exited before its stat was read gives an empty line, and is skipped.
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

}  // namespace

std::vector<pid_t> process_tree(pid_t root) {
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only all-digit entries in /proc are processes.
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const pid_t pid = std::stoi(name);
        if (auto parent = parent_of(pid)) parents[pid] = *parent;
    }
    std::vector<pid_t> tree{root};
    // Repeats passes until none adds a pid, because the map is ordered by pid and a child can be
    // visited before its parent has joined. Each pass uses linear searches of the tree.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents) {
            if (std::find(tree.begin(), tree.end(), parent) != tree.end() &&
                std::find(tree.begin(), tree.end(), pid) == tree.end()) {
                tree.push_back(pid);
                grew = true;
            }
        }
    }
    return tree;
}

PssSample pss_sample(pid_t root) {
    PssSample sample;
    for (pid_t pid : process_tree(root)) {
        const std::string proc = "/proc/" + std::to_string(pid);
        std::string name;
        std::getline(std::ifstream(proc + "/comm"), name);
        std::ifstream rollup(proc + "/smaps_rollup");
        std::string line;
        while (std::getline(rollup, line)) {
            if (line.rfind("Pss_Anon:", 0) == 0) {
                // smaps_rollup gives kB, so dividing by 1024 gives MB. The offsets are the prefix
                // lengths, and stod skips the spaces and stops at the unit. Processes with the
                // same comm name add into one entry.
                sample.anon_by_process[name] += std::stod(line.substr(9)) / 1024.0;
            } else if (line.rfind("Pss:", 0) == 0) {
                const double mb = std::stod(line.substr(4)) / 1024.0;
                // A process with zero PSS stays out of by_process, but every process adds to
                // total.
                if (mb > 0) sample.by_process[name] += mb;
                sample.total += mb;
            } else if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
                // USS is counted as Private_Clean plus Private_Dirty.
                sample.uss_by_process[name] += std::stod(line.substr(14)) / 1024.0;
            }
        }
    }
    return sample;
}

std::string describe(const std::map<std::string, double>& by_process) {
    double total = 0;
    for (const auto& entry : by_process) total += entry.second;
    // Rounds to the nearest MB by adding 0.5 before truncating. Entries under 0.5 MB are left out
    // of the list but still count in the total.
    std::string text = std::to_string(static_cast<int>(total + 0.5)) + " MB:";
    for (const auto& [name, mb] : by_process) {
        if (mb >= 0.5) text += " " + name + " " + std::to_string(static_cast<int>(mb + 0.5));
    }
    return text;
}
std::string describe(const PssSample& sample) { return describe(sample.by_process); }

CpuTimes cpu_times(pid_t root) {
    CpuTimes times;
    for (pid_t pid : process_tree(root)) {
        const fs::path proc = "/proc/" + std::to_string(pid);
        std::string process;
        std::getline(std::ifstream(proc / "comm"), process);
        std::error_code error;
        // The error_code form means a process whose task folder vanishes mid-walk ends its loop
        // instead of throwing.
        for (fs::directory_iterator task(proc / "task", error), end; !error && task != end; task.increment(error)) {
            std::string thread;
            std::getline(std::ifstream(task->path() / "comm"), thread);
            // Worker pools (e.g. "HeapHelper") count as one; the main thread keeps its own name.
            if (task->path().filename() == std::to_string(pid)) thread = "main";
            double ran = 0, waited = 0, runs = 0;
            // schedstat gives nanoseconds on a CPU, nanoseconds waiting to run, and the number of
            // times the thread was scheduled. The time figures are divided by 1e6 to give
            // milliseconds.
            std::ifstream(task->path() / "schedstat") >> ran >> waited >> runs;
            // Threads with the same process and thread names add into one entry, even across
            // separate processes.
            auto& entry = times.by_thread[process + "/" + thread];
            entry.ran += ran / 1e6;
            entry.waited += waited / 1e6;
            entry.runs += runs;
        }
    }
    return times;
}

void print_cpu_per_update(const CpuTimes& before, const CpuTimes& after, std::size_t updates) {
    if (updates == 0) return;
    const auto per_update = [&](double total) { return total / static_cast<double>(updates); };
    std::vector<std::tuple<double, double, double, std::string>> rows;
    for (const auto& [name, now] : after.by_thread) {
        // A thread missing from before counts from zero, so a thread started during the run shows
        // all its time. Threads gone by after are not listed.
        const auto then = before.by_thread.count(name) ? before.by_thread.at(name) : CpuTimes::Thread{};
        const double ran = per_update(now.ran - then.ran);
        // Rows under 0.05 ms per update are dropped, and the reverse sort lists the heaviest
        // first.
        if (ran >= 0.05) {
            rows.emplace_back(ran, per_update(now.waited - then.waited), per_update(now.runs - then.runs), name);
        }
    }
    std::sort(rows.rbegin(), rows.rend());
    std::printf("CPU per stream update (ran / waited for a CPU, ms; times on a CPU):\n");
    for (const auto& [ran, waited, runs, name] : rows) {
        std::printf("  %-42s %6.2f / %5.2f  %5.1f\n", name.c_str(), ran, waited, runs);
    }
}

double process_cpu_ms(const CpuTimes& times, const std::string& process) {
    double ms = 0;
    for (const auto& [name, thread] : times.by_thread) {
        // Requires the name followed by a slash, so a process whose name merely begins with
        // `process` does not add its threads.
        if (name.rfind(process + "/", 0) == 0) ms += thread.ran;
    }
    return ms;
}

}  // namespace window_bench
