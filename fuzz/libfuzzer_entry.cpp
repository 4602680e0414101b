// The libFuzzer entry of one driver; TALLOMIR_FUZZ_BODY names its body (set per program by CMake).
#include "fuzz_bodies.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A Finding escapes on purpose: libFuzzer treats the abort as a crash and keeps the input.
    TALLOMIR_FUZZ_BODY(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
