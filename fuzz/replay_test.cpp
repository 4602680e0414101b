// Replays every stored input of every fuzz driver (the seed corpus and the regression inputs of faults
// once found) through the driver's body, so a fault that was fixed stays fixed without libFuzzer.

#include "fuzz_bodies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tallomir::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> stored_inputs(const std::string& driver) {
    std::vector<fs::path> files;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path folder = fs::path(TALLOMIR_FUZZ_INPUTS) / kind / driver;
        if (!fs::is_directory(folder)) continue;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
    }
    return files;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

void PrintTo(const Driver& driver, std::ostream* out) { *out << driver.name; }

namespace {

class FuzzReplay : public testing::TestWithParam<Driver> {};

TEST_P(FuzzReplay, EveryStoredInputHolds) {
    const Driver& driver = GetParam();
    const auto files = stored_inputs(driver.name);
    ASSERT_FALSE(files.empty()) << "no seed inputs for " << driver.name;
    for (const fs::path& file : files) {
        const std::string input = read_file(file);
        try {
            driver.body(input);
        } catch (const Finding& finding) {
            ADD_FAILURE() << file << ": " << finding.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << file << ": escaped " << e.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, FuzzReplay, testing::ValuesIn(drivers().begin(), drivers().end()),
                         [](const testing::TestParamInfo<Driver>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tallomir::fuzz
