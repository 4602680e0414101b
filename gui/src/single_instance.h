#pragma once
// One program per settings folder. Two programs on one folder would trade the same account from two
// windows and overwrite each other's config.toml and orders.db.
//
// The first start holds an exclusive lock (flock) on "tallomir.lock" in the folder: the kernel releases it
// when the process ends, however it ends, so a crash never leaves a stale lock. It listens on the Unix
// socket "tallomir.sock" there (owner-only), through which a later start asks it to present its window.
// It answers only its own user and only that one request.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

namespace tallomir {

struct SingleInstanceTimings {
    // How long a later start tries to reach the first one (which may be starting, or just ending).
    std::chrono::milliseconds reach_first{3000};
    // How long the first one waits for a connected start to say what it wants.
    std::chrono::milliseconds request_wait{1000};
};

class SingleInstance {
public:
    // Another program holds the folder: it was asked to present its window (`presented`), or could not be
    // reached in time.
    struct AlreadyRunning {
        bool presented = false;
    };

    // Claims `folder` (made, owner-only, when missing). Throws std::system_error when the lock cannot be
    // set up at all. When only the socket cannot be made (a directory in its place, a file system without
    // Unix sockets) the folder is still claimed, without a socket: see `socket_failure`.
    static std::variant<std::unique_ptr<SingleInstance>, AlreadyRunning> claim(const std::filesystem::path& folder,
                                                                               SingleInstanceTimings timings = {});

    // Why the socket could not be made, when it could not: later starts then cannot reach this program,
    // and are told that it runs.
    const std::optional<std::string>& socket_failure() const { return socket_failure_; }

    // Answers later starts from a thread of its own: `present` runs on that thread for each request.
    void serve(std::function<void()> present);

    // Stops serving and gives up the folder.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

private:
    SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path,
                   std::optional<std::string> socket_failure, SingleInstanceTimings timings);
    void answer(int connection, const std::function<void()>& present) const;

    int lock_fd_;
    int listen_fd_;  // -1 without a socket
    std::filesystem::path socket_path_;
    std::optional<std::string> socket_failure_;
    SingleInstanceTimings timings_;
    std::thread server_;
};

}  // namespace tallomir
