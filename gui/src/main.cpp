// tallomir-gui: the desktop program.

#include "app.h"
#include "cli.h"
#include "config/config_file.h"
#include "config/libsecret_store.h"
#include "diag.h"
#include "error.h"
#include "heap_trim.h"
#include "shell/main_thread.h"
#include "shell/present_windows.h"
#include "shell/process_environment.h"
#include "single_instance.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <system_error>

namespace {

// The program's claim on its settings folder: kept for the whole run. Gives the exit code when another
// program has the folder already.
std::optional<int> claim_settings_folder(std::unique_ptr<tallomir::SingleInstance>& claimed) {
    std::filesystem::path folder;
    try {
        folder = tallomir::config_path().parent_path();
    } catch (const tallomir::CoreError&) {
        return std::nullopt;  // no settings folder: nothing to share
    }
    try {
        auto claim = tallomir::SingleInstance::claim(folder);
        if (auto* running = std::get_if<tallomir::SingleInstance::AlreadyRunning>(&claim)) {
            if (running->presented) return 0;  // its window is in front now
            std::cerr << "tallomir is already running with the settings folder " << folder.string() << std::endl;
            return 1;
        }
        claimed = std::get<std::unique_ptr<tallomir::SingleInstance>>(std::move(claim));
        // Still the one program on the folder; a later start cannot bring this window forward and says so.
        if (const auto& failure = claimed->socket_failure()) tallomir::diag_line("[instance] {}", *failure);
        claimed->serve([] { tallomir::shell::post_to_main(tallomir::shell::present_windows); });
    } catch (const std::system_error& error) {
        // No lock could be taken at all: the program still runs, unguarded.
        tallomir::diag_line("[instance] {}", error.what());
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = tallomir::parse_command_line(argc, argv, std::cout, std::cerr);
    if (!parsed.args) return parsed.exit_code;
    // Before anything reads it: the debug switches are fixed by their first reader. Threads start only
    // after this: setenv is not safe while another thread may read the environment.
    if (parsed.args->debug) setenv("TALLOMIR_DEBUG", "1", 1);
    tallomir::shell::prepare_process_environment();
    tallomir::set_allocator_thresholds();
    tallomir::heap_trimmer();  // from now on, what the allocator holds free goes back within a period
    tallomir::ignore_sigpipe();
    std::unique_ptr<tallomir::SingleInstance> instance;
    if (const auto exit_code = claim_settings_folder(instance)) return *exit_code;
    tallomir::run(std::make_shared<tallomir::LibsecretStore>());
}
