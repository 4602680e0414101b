// Symbols are upper-cased the same under every locale. GLib takes part of its mapping from the process's
// locale, which can only be set for a whole process, so each locale runs in a child: this test program
// started again as a probe that prints what it computed and ends before any test runs.

#include "symbol_case.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tallomir::testing {
namespace {

constexpr const char* kProbeVariable = "TALLOMIR_UPPER_CASE_PROBE";

// In the probe child: "{locale}\n{upper_symbol}\n{GLib's own, locale-bound result}\n".
const bool kProbeRan = [] {
    const char* text = std::getenv(kProbeVariable);
    if (!text) return false;
    const char* locale = std::setlocale(LC_ALL, "");
    gchar* raw = g_utf8_strup(text, -1);
    std::printf("%s\n%s\n%s\n", locale ? locale : "(refused)", upper_symbol(text).c_str(), raw);
    g_free(raw);
    std::fflush(stdout);
    std::_Exit(0);
}();

struct Probe {
    std::string locale, upper, raw;
};

// Runs `argv` and gives its standard output; fails the test when it cannot run or ends badly.
std::string run(const std::vector<std::string>& args, gchar** envp) {
    std::vector<gchar*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<gchar*>(arg.c_str()));
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    const gboolean started = g_spawn_sync(nullptr, argv.data(), envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                                          nullptr, &status, &error);
    std::string text = out ? out : "";
    g_free(out);
    if (!started) {
        ADD_FAILURE() << args[0] << ": " << error->message;
        g_error_free(error);
        return text;
    }
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << args[0] << " ended badly";
    return text;
}

class SymbolLocaleTest : public ::testing::Test {
protected:
    // Compiles the locales into a folder of the test's own: no root and no system locale list needed.
    static void SetUpTestSuite() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tallomir-locales-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        for (const char* name : {"tr_TR", "lt_LT"}) {
            run({"localedef", "-i", name, "-f", "UTF-8", (folder_ / (std::string(name) + ".UTF-8")).string()},
                nullptr);
        }
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    static Probe probe(const std::string& locale, const std::string& text) {
        gchar** envp = g_get_environ();
        envp = g_environ_setenv(envp, "LOCPATH", folder_.c_str(), TRUE);
        envp = g_environ_setenv(envp, "LC_ALL", locale.c_str(), TRUE);
        envp = g_environ_setenv(envp, kProbeVariable, text.c_str(), TRUE);
        const std::string out = run({std::filesystem::read_symlink("/proc/self/exe").string()}, envp);
        g_strfreev(envp);
        Probe probe;
        std::size_t first = out.find('\n'), second = out.find('\n', first + 1);
        if (first == std::string::npos || second == std::string::npos) return probe;
        probe.locale = out.substr(0, first);
        probe.upper = out.substr(first + 1, second - first - 1);
        probe.raw = out.substr(second + 1, out.size() - second - 2);
        return probe;
    }

    static inline std::filesystem::path folder_;
};

TEST_F(SymbolLocaleTest, UpperCaseIgnoresTheLocale) {
    ASSERT_FALSE(kProbeRan);
    struct Case {
        const char* locale;
        const char* text;
        const char* upper;
        const char* locale_bound;  // what GLib alone gives there: proof that the locale is in force
    };
    const Case cases[] = {
        {"tr_TR.UTF-8", "ibm", "IBM", "\xC4\xB0" "BM"},                    // not İBM
        {"tr_TR.UTF-8", "stra\xC3\x9F" "e", "STRASSE", "STRASSE"},         // ß is still SS
        {"tr_TR.UTF-8", "\xC4\xB1" "bm", "IBM", "IBM"},                    // dotless ı is I everywhere
        {"lt_LT.UTF-8", "i\xCC\x87" "x", "I\xCC\x87" "X", "IX"},           // the dot above stays
        {"C.UTF-8", "ibm", "IBM", "IBM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.text);
        const Probe p = probe(c.locale, c.text);
        EXPECT_EQ(p.locale, c.locale);
        EXPECT_EQ(p.raw, c.locale_bound);
        EXPECT_EQ(p.upper, c.upper);
    }
}

}  // namespace
}  // namespace tallomir::testing
