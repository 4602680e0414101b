#include "stream_end.h"

#include <fmt/format.h>

namespace tallomir {

std::string no_data_reason(std::chrono::milliseconds quiet) {
    // Whole seconds as such; a shorter silence (tests set one) keeps its fraction.
    return fmt::format("no data from the broker for {:g} s", static_cast<double>(quiet.count()) / 1000.0);
}

}  // namespace tallomir
