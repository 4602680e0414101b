#pragma once
// What the program and the processes under it (WebKit's web and network processes) hold and spend: PSS and
// USS per process, CPU time and run-queue wait per thread, read from /proc.

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace window_bench {

// The program and every process below it (WebKit's web and network processes, via the sandbox).
std::vector<pid_t> process_tree(pid_t root);

// PSS in MB of each process of the tree, by its name (several of one name are added up), and the total; USS
// (the pages no other process maps) beside it, which other programs' use of the same libraries leaves alone.
struct PssSample {
    std::map<std::string, double> by_process;
    double total = 0;
    std::map<std::string, double> uss_by_process;
    std::map<std::string, double> anon_by_process;  // the PSS of heaps and other anonymous memory
};

PssSample pss_sample(pid_t root);

// "N MB: name n name n ..."
std::string describe(const std::map<std::string, double>& by_process);
std::string describe(const PssSample& sample);

// Time each thread of the tree ran on a CPU and waited on a run queue (from /proc/PID/task/TID/schedstat),
// added up by process and thread name: what an update costs, and whether the threads it passes through had
// to wait for a CPU.
struct CpuTimes {
    struct Thread {
        double ran = 0;     // ms on a CPU
        double waited = 0;  // ms runnable on a run queue
        double runs = 0;    // times put on a CPU: about how often it woke
    };
    std::map<std::string, Thread> by_thread;  // by "process/thread"
};

CpuTimes cpu_times(pid_t root);

// Per update: the busiest threads by CPU time, with their run-queue waits and how often they ran.
void print_cpu_per_update(const CpuTimes& before, const CpuTimes& after, std::size_t updates);

// CPU time (ms) of every thread of the process named `process` (its comm).
double process_cpu_ms(const CpuTimes& times, const std::string& process);

}  // namespace window_bench
