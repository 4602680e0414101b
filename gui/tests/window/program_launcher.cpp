#include "program_launcher.h"

#include "eventually.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace window_test {

namespace {

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

pid_t start_program(const ProgramStart& start) {
    // Everything the child needs is made before fork: after it, only async-signal-safe calls are sure.
    const std::string program = start.program.string();
    const std::string appdata = start.root.string();
    const std::string data = (start.root / "data").string();
    const std::string out_path = start.stdout_file.string();
    const std::string err_path = start.stderr_file.string();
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
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::setpgid(pid, pid);  // here too: an end that comes before the child's own call must reach the group
    return pid;
}

std::optional<int> wait_for_exit(pid_t pid, std::chrono::steady_clock::duration bound) {
    std::optional<int> code;
    tallomir::test::eventually([&] {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return false;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }, bound);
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
