#pragma once
// The command line of tallomir-gui: one switch, -d/--debug, and the parser's own -h/--help.

#include <CLI/CLI.hpp>

#include <iosfwd>
#include <memory>
#include <optional>

namespace tallomir {

struct Args {
    bool debug = false;
};

// The parser for `args`: command "tallomir-gui", description "Orvanta Trader GUI". No version switch and
// no positional arguments.
std::unique_ptr<CLI::App> build_command(Args& args);

// Parses the arguments. Gives the Args, or the exit code after the parser has printed: 0 after the help
// text (to `out`), 2 after an error and a usage line (to `err`).
struct ParsedCommandLine {
    std::optional<Args> args;
    int exit_code = 0;
};
ParsedCommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace tallomir
