#pragma once
// gtest's capture of standard error, ended on every way out of the scope. gtest allows one capture at a
// time and aborts the process at a second: a capture that a failed ASSERT left running would crash the
// next test that captures.

#include <gtest/gtest.h>

#include <string>

namespace tallomir::test {

class CapturedStderr {
public:
    CapturedStderr() { ::testing::internal::CaptureStderr(); }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;
    ~CapturedStderr() {
        if (!taken_) ::testing::internal::GetCapturedStderr();
    }

    // What was written since the capture began; ends the capture.
    std::string take() {
        taken_ = true;
        return ::testing::internal::GetCapturedStderr();
    }

private:
    bool taken_ = false;
};

}  // namespace tallomir::test
