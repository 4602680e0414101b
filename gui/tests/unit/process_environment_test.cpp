#include "shell/process_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tallomir::shell {
namespace {

TEST(ProcessEnvironmentTest, AValueTheUserSetStays) {
    ::setenv("TALLOMIR_TEST_SET_BY_USER", "mine", 1);
    ::unsetenv("TALLOMIR_TEST_UNSET");
    apply_environment({{"TALLOMIR_TEST_SET_BY_USER", "ours"}, {"TALLOMIR_TEST_UNSET", "ours"}});
    EXPECT_STREQ(std::getenv("TALLOMIR_TEST_SET_BY_USER"), "mine");
    EXPECT_STREQ(std::getenv("TALLOMIR_TEST_UNSET"), "ours");
    ::unsetenv("TALLOMIR_TEST_SET_BY_USER");
    ::unsetenv("TALLOMIR_TEST_UNSET");
}

}  // namespace
}  // namespace tallomir::shell
