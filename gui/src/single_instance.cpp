/*
 * Keeps one program per settings folder. `claim` opens or makes the folder, then loops. A start
 * that wins a non-blocking flock on the lock file binds the socket and gets a SingleInstance. A
 * start that loses connects to the socket, sends one request line and waits for one answer line,
 * retrying every 50 ms until `reach_first` runs out. The winner's `serve` accepts connections on a
 * thread of its own, and `answer` checks each peer before calling `present`. The destructor stops
 * that thread, removes the socket and closes the lock descriptor, which drops the flock.
 */
#include "single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace tallomir {

namespace {

// These names are used relative to the folder's descriptor by openat, unlinkat and fchmodat, and
// joined to the folder path elsewhere.
constexpr const char* kLockName = "tallomir.lock";
constexpr const char* kSocketName = "tallomir.sock";
// The whole protocol is one line from the later start and one line back from the first, each
// compared byte for byte.
constexpr std::string_view kPresentRequest = "present\n";
constexpr std::string_view kPresentedAnswer = "presented\n";

// errno is read when the exception is built, so this must be called straight after the failing
// call.
[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Closes a descriptor when it goes out of scope, unless released.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Hands the descriptor to the caller, who must close it from then on; this object then closes
    // nothing.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The socket's address. A path too long for sockaddr_un goes through the folder's descriptor instead.
sockaddr_un socket_address(const std::filesystem::path& path, int folder_fd) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string text = path.string();
    // The test is >= because sun_path needs room for the terminating NUL. The /proc/self/fd form
    // reaches the same file through the open folder descriptor, so it works only while that
    // descriptor is open, which holds for both callers inside `claim`.
    if (text.size() >= sizeof address.sun_path) {
        text = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + kSocketName;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Waits until `fd` is readable; false on time-out or error.
bool readable_within(int fd, std::chrono::milliseconds bound) {
    pollfd ready{fd, POLLIN, 0};
    int n;
    do {
        // A signal restarts the wait with the full bound. A hang-up also counts as readable; the
        // recv that follows then gets 0 and stops.
        n = ::poll(&ready, 1, static_cast<int>(bound.count()));
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        // With MSG_NOSIGNAL, a peer that has gone gives an EPIPE error instead of a SIGPIPE that
        // would end the process. A send of zero bytes also counts as failure.
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads what the peer sends until it has sent `expected`'s length, closes, or `bound` passes.
std::string read_up_to(int fd, std::size_t size, std::chrono::milliseconds bound) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (got.size() < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readable_within(fd, left)) break;
        char buffer[64];
        // Never asks for more than is still missing, so no byte past the expected message is
        // consumed. The result may be short if the peer closed or time ran out; callers compare it
        // with the exact text.
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, size - got.size()), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// Asks the program listening at the folder's socket to present its window; true once it said it did.
bool ask_to_present(const std::filesystem::path& socket_path, int folder_fd, std::chrono::milliseconds bound) {
    Fd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connection.get() < 0) return false;
    const sockaddr_un address = socket_address(socket_path, folder_fd);
    // Fails when nobody listens, whether there is no socket file or only one left by a program
    // that died.
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    if (!write_all(connection.get(), kPresentRequest)) return false;
    return read_up_to(connection.get(), kPresentedAnswer.size(), bound) == kPresentedAnswer;
}

int open_folder(const std::filesystem::path& folder) {
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder, error);
        if (error) throw std::system_error(error, "cannot create the settings folder " + folder.string());
        ::chmod(folder.c_str(), 0700);
    }
    // With O_PATH the descriptor only anchors the relative calls and the /proc path; it is never
    // read.
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail("cannot open the settings folder " + folder.string());
    return fd;
}

int listen_at(const std::filesystem::path& socket_path, int folder_fd) {
    // A socket left by a program that died: the lock is ours now, so nobody listens there.
    ::unlinkat(folder_fd, kSocketName, 0);
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) fail("cannot create the instance socket");
    const sockaddr_un address = socket_address(socket_path, folder_fd);
    // bind fails when any file already has this name, which is why the old socket is unlinked
    // first.
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fail("cannot create " + socket_path.string());
    }
    // The mode is set by name through the folder descriptor once bind has made the file.
    if (::fchmodat(folder_fd, kSocketName, 0600, 0) != 0) fail("cannot make " + socket_path.string() + " owner-only");
    // Up to 8 pending starts may queue while one is being answered.
    if (::listen(listener.get(), 8) != 0) fail("cannot listen on " + socket_path.string());
    return listener.release();
}

}  // namespace

std::variant<std::unique_ptr<SingleInstance>, SingleInstance::AlreadyRunning> SingleInstance::claim(
    const std::filesystem::path& folder, SingleInstanceTimings timings) {
    // The folder descriptor lives only for this call; the bound socket and the lock descriptor
    // outlive it.
    Fd folder_fd(open_folder(folder));
    Fd lock(::openat(folder_fd.get(), kLockName, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) fail("cannot open " + (folder / kLockName).string());
    const std::filesystem::path socket_path = folder / kSocketName;

    const auto deadline = std::chrono::steady_clock::now() + timings.reach_first;
    for (;;) {
        // Non-blocking, so a held lock gives EWOULDBLOCK at once instead of waiting for the holder
        // to exit.
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            // Without the socket the lock still keeps the folder: a later start cannot reach this program
            // but finds the lock held and does not run beside it.
            int listener = -1;
            std::optional<std::string> socket_failure;
            try {
                // A socket failure is kept as text instead of thrown, so the folder is claimed
                // either way.
                listener = listen_at(socket_path, folder_fd.get());
            } catch (const std::system_error& error) {
                socket_failure = error.what();
            }
            // The lock descriptor moves into the object and stays open for its life; closing it in
            // the destructor is what frees the folder.
            return std::unique_ptr<SingleInstance>(
                new SingleInstance(lock.release(), listener, socket_path, std::move(socket_failure), timings));
        }
        // EINTR just goes round the loop again; any other errno means the lock cannot be taken at
        // all.
        if (errno != EWOULDBLOCK && errno != EINTR) fail("cannot lock " + (folder / kLockName).string());
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Clamped to 1 ms because with zero or less read_up_to would stop before reading, so the
        // last try still gets a short chance to read an answer.
        if (ask_to_present(socket_path, folder_fd.get(), std::max(left, std::chrono::milliseconds(1)))) {
            return AlreadyRunning{true};
        }
        // Checked after the ask, so even a deadline already past gives one try. With the default
        // 3000 ms and 50 ms pauses that is at most about 60 rounds, fewer when asks take time.
        if (left.count() <= 0) return AlreadyRunning{false};
        // The holder is starting (not listening yet) or ending (lock not yet released): try both again.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path,
                               std::optional<std::string> socket_failure, SingleInstanceTimings timings)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      socket_path_(std::move(socket_path)),
      socket_failure_(std::move(socket_failure)),
      timings_(timings) {}

// The order matters. The shutdown wakes the server so join can return. The descriptor is closed
// only after join, so the thread never uses a closed or reused number. The lock goes last, so the
// socket name is already gone when a later start can take the lock.
SingleInstance::~SingleInstance() {
    if (listen_fd_ >= 0) {
        ::shutdown(listen_fd_, SHUT_RDWR);  // ends the accept the server waits in
        if (server_.joinable()) server_.join();
        ::close(listen_fd_);
        ::unlink(socket_path_.c_str());
    }
    ::close(lock_fd_);
}

// Call this at most once, since assigning to a std::thread that is still joinable calls
// std::terminate. The thread uses `this`, which stays valid because the destructor joins it.
void SingleInstance::serve(std::function<void()> present) {
    if (listen_fd_ < 0) return;  // no socket: nobody can ask
    server_ = std::thread([this, present = std::move(present)] {
        for (;;) {
            const int connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            // ECONNABORTED means a peer left before it was accepted. Other errors, including the
            // one the destructor's shutdown causes, end the thread.
            if (connection < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;  // shut down
            }
            // Connections are answered one at a time, so a silent peer holds up the rest for at
            // most request_wait.
            answer(connection, present);
            ::close(connection);
        }
    });
}

void SingleInstance::answer(int connection, const std::function<void()>& present) const {
    ucred peer{};
    socklen_t size = sizeof peer;
    // SO_PEERCRED gives the connecting process's credentials; a peer of any other user is dropped
    // without a reply.
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) return;
    if (read_up_to(connection, kPresentRequest.size(), timings_.request_wait) != kPresentRequest) return;
    // present runs before the reply, so "presented" means it has returned; a reply that cannot be
    // sent is ignored.
    present();
    write_all(connection, kPresentedAnswer);
}

}  // namespace tallomir
