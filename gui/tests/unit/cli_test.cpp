#include "cli.h"
#include "debug.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tallomir {
namespace {

struct Parsed {
    ParsedCommandLine result;
    std::string out;
    std::string err;
};

Parsed parse(std::vector<const char*> args) {
    args.insert(args.begin(), "tallomir-gui");
    std::ostringstream out;
    std::ostringstream err;
    Parsed parsed{parse_command_line(static_cast<int>(args.size()), args.data(), out, err), "", ""};
    parsed.out = out.str();
    parsed.err = err.str();
    return parsed;
}

TEST(CommandLineTest, DebugSwitchInBothSpellings) {
    for (auto args : {std::vector<const char*>{"-d"}, std::vector<const char*>{"--debug"}}) {
        const Parsed p = parse(args);
        ASSERT_TRUE(p.result.args.has_value()) << p.err;
        EXPECT_TRUE(p.result.args->debug);
        EXPECT_EQ(p.out + p.err, "");
    }
    const Parsed none = parse({});
    ASSERT_TRUE(none.result.args.has_value());
    EXPECT_FALSE(none.result.args->debug);
}

TEST(CommandLineTest, HelpGoesToStandardOutputWithExitZero) {
    for (const char* help : {"-h", "--help"}) {
        const Parsed p = parse({help});
        EXPECT_FALSE(p.result.args.has_value());
        EXPECT_EQ(p.result.exit_code, 0);
        EXPECT_NE(p.out.find("Orvanta Trader GUI"), std::string::npos) << p.out;
        EXPECT_NE(p.out.find("--debug"), std::string::npos);
        EXPECT_NE(p.out.find("Enable debug logging to stderr"), std::string::npos);
        EXPECT_EQ(p.err, "");
    }
}

TEST(CommandLineTest, AnythingElseIsAnErrorWithUsageAndExitTwo) {
    for (auto args : {std::vector<const char*>{"--version"}, std::vector<const char*>{"-V"},
                      std::vector<const char*>{"extra"}, std::vector<const char*>{"-d", "extra"},
                      std::vector<const char*>{"--debugx"}, std::vector<const char*>{"--debug=1"},
                      std::vector<const char*>{"--debug=false"}}) {
        const Parsed p = parse(args);
        EXPECT_FALSE(p.result.args.has_value()) << args.back();
        EXPECT_EQ(p.result.exit_code, 2) << args.back();
        EXPECT_EQ(p.out, "");
        EXPECT_NE(p.err.find("Usage: tallomir-gui [OPTIONS]"), std::string::npos) << p.err;
    }
}

// The program itself: help and errors end it before any display or file is touched.
TEST(CommandLineTest, ProgramExitCodes) {
    const std::string program = TALLOMIR_GUI_PROGRAM;
    // A missing settings folder of this run's own: on a folder shared with another run of this test, a
    // start would find that run's program holding it and end at once with 0.
    char base_name[] = "/tmp/tallomir-cli-XXXXXX";
    ASSERT_NE(mkdtemp(base_name), nullptr);
    const std::filesystem::path base = base_name;
    const std::filesystem::path appdata = base / "appdata";
    auto exit_code = [&](const std::string& args) {
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY APPDATA=" + appdata.string() + " " +
                                    program + " " + args + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(exit_code("--help"), 0);
    EXPECT_EQ(exit_code("--version"), 2);
    EXPECT_EQ(exit_code("a b"), 2);
    EXPECT_FALSE(std::filesystem::exists(appdata)) << "help or a command-line error touched the settings folder";
    // Without a display the shell cannot build the application: a fatal start-up failure.
    EXPECT_EQ(exit_code(""), 101);
    std::filesystem::remove_all(base);
}

// The switch is fixed by its first reader, so each case runs in a child process of its own.
void expect_debug(const char* value, bool expected) {
    EXPECT_EXIT(
        {
            if (value == nullptr) {
                unsetenv("TALLOMIR_DEBUG");
            } else {
                setenv("TALLOMIR_DEBUG", value, 1);
            }
            const bool first = debug_enabled();
            setenv("TALLOMIR_DEBUG", "1", 1);  // later changes have no effect
            std::_Exit(first == debug_enabled() && first ? 1 : (first == debug_enabled() ? 0 : 3));
        },
        ::testing::ExitedWithCode(expected ? 1 : 0), "")
        << (value ? value : "<unset>");
}

TEST(DebugSwitchTest, AnyValidTextTurnsItOnAndItStaysAsFirstRead) {
    expect_debug(nullptr, false);
    expect_debug("", true);
    expect_debug("0", true);
    expect_debug("false", true);
    expect_debug("\xff\xfe", false);  // not valid UTF-8: counts as unset
}

}  // namespace
}  // namespace tallomir
