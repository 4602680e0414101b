#pragma once
// How the window bench reduces and prints its samples.

#include <chrono>
#include <string>
#include <vector>

namespace window_bench {

double ms_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to);

// The sample at quantile `q` (0.5 the median), 0 without samples.
double percentile(std::vector<double> values, double q);

// "what  median .. p90 .. p99 .. max .. (n=..)"; with WINDOW_BENCH_TAIL set, the eight largest values too.
void print_figures(const std::string& what, std::vector<double> values, const char* unit = "ms");

// The 1, 5 and 15 minute load averages, as /proc/loadavg gives them.
std::string load_average();

}  // namespace window_bench
