// One program per settings folder: the lock, the request to present the first window, and what a crash
// leaves behind.

#include "single_instance.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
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

TEST_F(SingleInstanceTest, WithoutItsSocketTheFirstStillHoldsTheFolder) {
    const fs::path socket_path = root_ / "tallomir.sock";
    fs::create_directory(socket_path);  // in the socket's place, as a socket that cannot be made
    auto held = first(root_);
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(held->socket_failure().has_value());
    EXPECT_EQ(*held->socket_failure(), "cannot create " + socket_path.string() + ": Address already in use");
    PresentCounter presents;
    held->serve(presents.callback());

    // flock conflicts between two open files of one process too: this start meets the lock as a second
    // program would, cannot reach the first, and is told the folder is taken.
    EXPECT_EQ(presented_by_another(root_), false);
    EXPECT_EQ(presents.count(), 0);

    held.reset();  // the first program ends: its lock with it
    EXPECT_NE(first(root_), nullptr);
}

// The socket answers its own user only. The folder and socket are opened up here, so that only the check
// of the peer's user stands between another user and the window.
TEST_F(SingleInstanceTest, AnotherUserIsNotObeyed) {
    if (::geteuid() != 0) GTEST_SKIP() << "starting a process under another user needs root";
    auto held = first(root_);
    ASSERT_NE(held, nullptr);
    PresentCounter presents;
    held->serve(presents.callback());
    const fs::path socket_path = root_ / "tallomir.sock";
    ASSERT_EQ(::chmod(root_.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(socket_path.c_str(), 0666), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path.c_str());

    enum Outcome { kRefused = 0, kObeyed = 1, kNoOtherUser = 2, kNotConnected = 3 };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {  // async-signal-safe calls only: the parent has threads
        constexpr uid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(kNoOtherUser);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::_exit(kNotConnected);
        }
        constexpr char request[] = "present\n";
        // The first may have closed the connection already: no SIGPIPE for that.
        if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request - 1)) {
            ::_exit(kRefused);
        }
        pollfd answer{fd, POLLIN, 0};
        char byte;
        const bool answered = ::poll(&answer, 1, 30000) == 1 && ::recv(fd, &byte, 1, 0) == 1;
        ::_exit(answered ? kObeyed : kRefused);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == kNoOtherUser) GTEST_SKIP() << "this system does not let root become nobody";
    ASSERT_NE(WEXITSTATUS(status), kNotConnected) << "the opened-up socket was out of the other user's reach";
    EXPECT_EQ(WEXITSTATUS(status), kRefused);
    EXPECT_EQ(presents.count(), 0);
    // The refusal ended that connection only: the owner is still answered.
    EXPECT_EQ(presented_by_another(root_), true);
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
