#include "program_launcher.h"

#include "eventually.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace window_test {

namespace {

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The dbus-daemon to start for the program, found before the fork; "" when it keeps the caller's bus (the
// keyring script's) or there is none to start.
std::string session_bus_daemon() {
    if (std::getenv("TALLOMIR_PRIVATE_KEYRING") != nullptr) return "";
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
    while (!folders.empty()) {
        const auto colon = folders.find(':');
        const std::filesystem::path candidate = std::filesystem::path(folders.substr(0, colon)) / "dbus-daemon";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
    }
    return "";
}

// In the child, before it becomes the program: starts `daemon` as its session bus, in its process group (so
// the bus, and what the bus starts, inherit its environment and end with the group), and points it there.
// Without a bus the program goes on as before.
void start_session_bus(const char* daemon, const char* log_path) {
    int address_pipe[2];
    if (::pipe(address_pipe) != 0) return;
    const pid_t bus = ::fork();
    if (bus == 0) {
        const int log = ::open(log_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) ::dup2(log, 2);
        ::dup2(address_pipe[1], 1);
        ::close(address_pipe[0]);
        ::close(address_pipe[1]);
        ::execl(daemon, daemon, "--session", "--nofork", "--nopidfile", "--print-address",
                static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::close(address_pipe[1]);
    // The daemon prints its address once it listens.
    char address[1024];
    std::size_t length = 0;
    while (bus > 0 && length < sizeof address - 1) {
        const ssize_t got = ::read(address_pipe[0], address + length, sizeof address - 1 - length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        length += static_cast<std::size_t>(got);
        if (std::memchr(address, '\n', length) != nullptr) break;
    }
    ::close(address_pipe[0]);
    char* end = static_cast<char*>(std::memchr(address, '\n', length));
    if (end == nullptr) return;
    *end = '\0';
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
}

// The processes of group `group` other than its leader.
std::vector<pid_t> others_in_group(pid_t group) {
    std::vector<pid_t> others;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == group) continue;
        // "pid (comm) state ppid pgrp ...": the name may hold blanks and parentheses, the last ')' ends it.
        const std::string stat = file_text(entry.path() / "stat");
        const auto name_end = stat.rfind(')');
        if (name_end == std::string::npos) continue;
        std::istringstream fields(stat.substr(name_end + 1));
        std::string state;
        pid_t parent = 0, process_group = 0;
        if (fields >> state >> parent >> process_group && process_group == group) others.push_back(pid);
    }
    return others;
}

// Once the program has ended (and before it is reaped, so that its group's id stays its own): asks the rest
// of its group to end, kills what is left after a grace, and reaps the program.
void end_rest_of_group(pid_t pid) {
    ::kill(-pid, SIGTERM);
    if (!tallomir::test::eventually([&] { return others_in_group(pid).empty(); }, std::chrono::seconds(5))) {
        ::kill(-pid, SIGKILL);
    }
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

pid_t start_program(const ProgramStart& start) {
    // Everything the child needs is made before fork: after it, only async-signal-safe calls are sure.
    const std::string program = start.program.string();
    const std::string appdata = start.root.string();
    const std::string data = (start.root / "data").string();
    const std::string out_path = start.stdout_file.string();
    const std::string err_path = start.stderr_file.string();
    const std::string bus_daemon = session_bus_daemon();
    const std::string bus_log = (start.stdout_file.parent_path() / "session-bus.log").string();
    const bool one_file = start.stdout_file == start.stderr_file;
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot start " + program);
    if (pid == 0) {
        ::setpgid(0, 0);  // a group of its own, ended as a whole (also when the program is a wrapper)
        ::setenv("APPDATA", appdata.c_str(), 1);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        if (start.debug) ::setenv("TALLOMIR_DEBUG", "1", 1);
        else ::unsetenv("TALLOMIR_DEBUG");
        // The cache folder stays the user's: WebKit announces the accessibility bus it starts there on the
        // display, and later pages' sandboxes must still find that folder.
        ::setenv("NO_AT_BRIDGE", "1", 1);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = one_file ? out : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (!bus_daemon.empty()) start_session_bus(bus_daemon.c_str(), bus_log.c_str());
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::setpgid(pid, pid);  // here too: an end that comes before the child's own call must reach the group
    return pid;
}

std::optional<int> wait_for_exit(pid_t pid, std::chrono::steady_clock::duration bound) {
    std::optional<int> code;
    tallomir::test::eventually([&] {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid)
            return false;
        code = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
        return true;
    }, bound);
    if (code) end_rest_of_group(pid);
    return code;
}

void end_program(pid_t pid, std::chrono::steady_clock::duration grace) {
    ::kill(-pid, SIGTERM);
    if (wait_for_exit(pid, grace)) return;
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}
ProgramLauncher::ProgramLauncher(std::filesystem::path program, std::filesystem::path root)
    : ProgramLauncher(std::move(program), root, root) {}

ProgramLauncher::ProgramLauncher(std::filesystem::path program, std::filesystem::path root,
                                 std::filesystem::path output)
    : program_(std::move(program)), root_(std::move(root)), output_(std::move(output)) {}

ProgramLauncher::~ProgramLauncher() {
    if (pid_ > 0) end_program(pid_, std::chrono::steady_clock::duration::zero());
}

void ProgramLauncher::start(bool debug) {
    if (pid_ > 0) end_program(pid_, std::chrono::steady_clock::duration::zero());
    exit_code_.reset();
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(output_);
    pid_ = start_program({program_, root_, output_ / "stdout", output_ / "stderr", debug});
}

bool ProgramLauncher::running() {
    if (pid_ < 0) return false;
    exit_code_ = window_test::wait_for_exit(pid_, std::chrono::steady_clock::duration::zero());
    if (!exit_code_) return true;
    pid_ = -1;
    return false;
}

void ProgramLauncher::send_signal(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
}

std::optional<int> ProgramLauncher::wait_for_exit(std::chrono::steady_clock::duration bound) {
    if (pid_ < 0) return exit_code_;
    exit_code_ = window_test::wait_for_exit(pid_, bound);
    if (!exit_code_) end_program(pid_, std::chrono::steady_clock::duration::zero());
    pid_ = -1;
    return exit_code_;
}

std::string ProgramLauncher::standard_output() const { return file_text(output_ / "stdout"); }
std::string ProgramLauncher::standard_error() const { return file_text(output_ / "stderr"); }
std::string ProgramLauncher::output() const { return "stdout:\n" + standard_output() + "stderr:\n" + standard_error(); }

}  // namespace window_test
