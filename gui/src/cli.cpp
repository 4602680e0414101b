/*
 * Builds the tallomir-gui command-line parser and runs it over argv, giving either the parsed Args
 * or the exit code to end with once help or an error has been printed.
 */
#include "cli.h"

#include <ostream>

namespace tallomir {

std::unique_ptr<CLI::App> build_command(Args& args) {
    auto app = std::make_unique<CLI::App>("Orvanta Trader GUI", "tallomir-gui");
    // A bare switch: "--debug=1" or "--debug=false" is a command-line error, not a value.
    app->add_flag("-d,--debug", args.debug, "Enable debug logging to stderr")->disable_flag_override();
    app->allow_extras(false);
    return app;
}

ParsedCommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    Args args;
    // The parser writes the switch straight into `args` by reference, so `args` must outlive `app`
    // and is read only after parse returns.
    auto app = build_command(args);
    try {
        app->parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app->help() << std::flush;
        return {std::nullopt, 0};
    } catch (const CLI::ParseError& error) {
        err << "error: " << error.what() << "\n\n"
            << "Usage: " << app->get_name() << " [OPTIONS]\n\n"
            << "For more information, try '--help'.\n"
            << std::flush;
        // Unknown options and stray positional arguments land here too, since extras are refused.
        return {std::nullopt, 2};
    }
    return {args, 0};
}

}  // namespace tallomir
