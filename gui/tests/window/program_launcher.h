#pragma once
// The program under test (tallomir-gui, or another program started the same way) as a process of its own:
// a private settings folder and WebKit data folder, its output in files, a process group of its own that
// is ended as a whole. Used by the window tests and the window bench.
//
// It gets a D-Bus session bus of its own, a dbus-daemon in its process group: whatever that bus starts for
// it (the accessibility bus, a keyring) lives in the group too and ends with it, where a program without a
// session bus would start one that outlives it. Inside run_with_secret_service.sh (TALLOMIR_PRIVATE_KEYRING
// set) it uses that script's bus instead, where the test's keyring is; the script ends that bus.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace window_test {

struct ProgramStart {
    std::filesystem::path program;
    std::filesystem::path root;  // its settings folder (APPDATA); its WebKit data goes in root/data
    std::filesystem::path stdout_file;
    std::filesystem::path stderr_file;  // may be stdout_file: both then go to the one file
    bool debug = false;                 // TALLOMIR_DEBUG set; else the caller's own setting is removed
};

// Starts the program; gives its process id, which is also its process group's. Its session bus's output
// goes to "session-bus.log" beside its standard output.
pid_t start_program(const ProgramStart& start);

// Its exit code (128 + the signal when a signal ended it) once it ends within `bound`; nothing otherwise.
// Once it has ended, the rest of its group (its session bus and what that started) is ended too.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::steady_clock::duration bound);

// Asks its group to end (SIGTERM), kills the group when it has not ended within `grace`, and reaps it.
void end_program(pid_t pid, std::chrono::steady_clock::duration grace);

// For a test: tallomir-gui (or `program`) in `root`, its output in output/stdout and output/stderr (`output`
// is `root` unless given: two starts on one settings folder keep their output apart), killed when the
// launcher goes.
class ProgramLauncher {
public:
    ProgramLauncher(std::filesystem::path program, std::filesystem::path root);
    ProgramLauncher(std::filesystem::path program, std::filesystem::path root, std::filesystem::path output);
    ~ProgramLauncher();
    ProgramLauncher(const ProgramLauncher&) = delete;
    ProgramLauncher& operator=(const ProgramLauncher&) = delete;

    void start(bool debug = false);
    bool running();
    pid_t pid() const { return pid_; }
    // Sends `signal` to the program alone (not to its WebKit processes or its session bus).
    void send_signal(int signal);
    // Its exit code once it ends within `bound` (or has ended); else it is killed and nothing is given.
    std::optional<int> wait_for_exit(std::chrono::steady_clock::duration bound);

    std::string standard_output() const;
    std::string standard_error() const;
    // Both, labelled, for a failure message.
    std::string output() const;

private:
    std::filesystem::path program_;
    std::filesystem::path root_;
    std::filesystem::path output_;
    pid_t pid_ = -1;  // -1: not started, or ended and reaped
    std::optional<int> exit_code_;  // once ended and reaped
};

}  // namespace window_test
