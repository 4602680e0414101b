// tallomir-gui: the desktop program.

#include "app.h"
#include "cli.h"
#include "config/libsecret_store.h"
#include "diag.h"
#include "heap_trim.h"
#include "shell/process_environment.h"

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    const auto parsed = tallomir::parse_command_line(argc, argv, std::cout, std::cerr);
    if (!parsed.args) return parsed.exit_code;
    // Before anything reads it: the debug switches are fixed by their first reader. Threads start only
    // after this: setenv is not safe while another thread may read the environment.
    if (parsed.args->debug) setenv("TALLOMIR_DEBUG", "1", 1);
    tallomir::shell::prepare_process_environment();
    tallomir::heap_trimmer();  // from now on, what the allocator holds free goes back within a period
    tallomir::ignore_sigpipe();
    tallomir::run(std::make_shared<tallomir::LibsecretStore>());
}
