/*
 * Turns timing samples into summary figures and prints them. percentile picks from a sorted copy
 * of the samples. print_figures sorts once and reports the median, p90, p99 and maximum, with an
 * optional tail listing. load_average reads the system load from /proc for the report.
 */
#include "bench_figures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace window_bench {

double ms_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // The index is q times the count, truncated and capped at the last sample. With 10 samples, q
    // = 0.99 gives index 9 and q = 0.5 gives index 5, the upper middle.
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())))];
}

void print_figures(const std::string& what, std::vector<double> values, const char* unit) {
    if (values.empty()) {
        std::printf("%-44s (no samples)\n", what.c_str());
        return;
    }
    std::sort(values.begin(), values.end());
    std::printf("%-44s median %6.1f  p90 %6.1f  p99 %6.1f  max %6.1f %s  (n=%zu)\n", what.c_str(),
                percentile(values, 0.5), percentile(values, 0.9), percentile(values, 0.99), values.back(), unit,
                values.size());
    if (std::getenv("WINDOW_BENCH_TAIL") != nullptr) {
        std::printf("  largest:");
        // Starts eight from the end, or at 0 with eight or fewer samples, so up to eight of the
        // largest print in ascending order.
        for (std::size_t i = values.size() > 8 ? values.size() - 8 : 0; i < values.size(); ++i) {
            std::printf(" %.1f", values[i]);
        }
        std::printf("\n");
    }
}

std::string load_average() {
    std::string text;
    std::getline(std::ifstream("/proc/loadavg"), text);
    // Keeps the text before the third space, which holds the first three fields of /proc/loadavg.
    return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

}  // namespace window_bench
