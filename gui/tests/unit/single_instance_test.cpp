// One program per settings folder: the lock, the request to present the first window, and what a crash
// leaves behind.

#include "single_instance.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

namespace tallomir {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts the requests to present the window; a test waits for a count.
class PresentCounter {
public:
    std::function<void()> callback() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tallomir-instance-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    static std::unique_ptr<SingleInstance> first(const fs::path& folder) {
        auto claim = SingleInstance::claim(folder, fast);
        if (!std::holds_alternative<std::unique_ptr<SingleInstance>>(claim)) return nullptr;
        return std::get<std::unique_ptr<SingleInstance>>(std::move(claim));
    }
    static std::optional<bool> presented_by_another(const fs::path& folder) {
        auto claim = SingleInstance::claim(folder, fast);
        if (auto* running = std::get_if<SingleInstance::AlreadyRunning>(&claim)) return running->presented;
        return std::nullopt;  // it became the first
    }

    static constexpr SingleInstanceTimings fast{300ms, 300ms};
    fs::path root_;
};

TEST_F(SingleInstanceTest, ASecondStartOnTheFolderHasTheFirstPresentItsWindowAnotherFolderRunsBeside) {
    const fs::path folder = root_ / "tallomir";  // not there yet: made, owner-only
    auto held = first(folder);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    struct stat socket_stat {};
    ASSERT_EQ(::stat((folder / "tallomir.sock").c_str(), &socket_stat), 0);
    EXPECT_TRUE(S_ISSOCK(socket_stat.st_mode));
    EXPECT_EQ(socket_stat.st_mode & 0777, 0600u);

    PresentCounter presents;
    held->serve(presents.callback());
    EXPECT_EQ(presented_by_another(folder), true);
    EXPECT_EQ(presented_by_another(folder), true);
    EXPECT_EQ(presents.count(), 2);

    auto beside = first(root_ / "other");
    EXPECT_NE(beside, nullptr);

    held.reset();  // the first program ends: the next start is the first again
    EXPECT_NE(first(folder), nullptr);
}

TEST_F(SingleInstanceTest, AFirstThatDoesNotAnswerIsReportedAsRunning) {
    auto held = first(root_);
    ASSERT_NE(held, nullptr);
    // Never served: the later start connects, is not answered, and says the program is running.
    EXPECT_EQ(presented_by_another(root_), false);
}

TEST_F(SingleInstanceTest, OnlyThePresentRequestIsAnswered) {
    auto held = first(root_);
    ASSERT_NE(held, nullptr);
    PresentCounter presents;
    held->serve(presents.callback());
    for (const std::string request : {"quit\n", "presentX", "", "present"}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, (root_ / "tallomir.sock").c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
        ::shutdown(fd, SHUT_WR);
        char answer[32];
        EXPECT_EQ(::recv(fd, answer, sizeof answer, 0), 0) << "answered " << request;  // closed unanswered
        ::close(fd);
    }
    EXPECT_EQ(presents.count(), 0);
    EXPECT_EQ(presented_by_another(root_), true);  // still serving
}

TEST_F(SingleInstanceTest, AFolderPathTooLongForASocketAddressWorks) {
    fs::path folder = root_;
    while (folder.string().size() < 150) folder /= "a-rather-long-folder-name";
    auto held = first(folder);
    ASSERT_NE(held, nullptr);
    PresentCounter presents;
    held->serve(presents.callback());
    EXPECT_EQ(presented_by_another(folder), true);
    EXPECT_EQ(presents.count(), 1);
}

TEST_F(SingleInstanceTest, AProgramThatDiedLeavesNoLockBehind) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = first(root_);
        const char byte = held ? 'y' : 'n';
        (void)::write(ready[1], &byte, 1);
        ::pause();
        std::_Exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    EXPECT_EQ(presented_by_another(root_), false);  // it holds the folder and does not serve

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // Its lock went with it; its socket file is still there and is replaced.
    EXPECT_TRUE(fs::exists(root_ / "tallomir.sock"));
    auto held = first(root_);
    ASSERT_NE(held, nullptr);
    PresentCounter presents;
    held->serve(presents.callback());
    EXPECT_EQ(presented_by_another(root_), true);
}

}  // namespace
}  // namespace tallomir
