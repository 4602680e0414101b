/*
 * Provides a scratch folder deleted with its owner, whole-file writes and reads in binary mode,
 * and EnvOverride, which restores the environment variables it changed when it is destroyed.
 */
#pragma once
// Small helpers of the configuration tests: a scratch folder, whole-file reads and writes, and
// environment variables set for one test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace tallomir::test {

class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp replaces the trailing XXXXXX in place, so the string's own buffer is passed and
        // afterwards holds the created folder's path.
        std::string pattern = (std::filesystem::temp_directory_path() / "tallomir-config-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    // Errors are ignored so a failed cleanup cannot throw from the destructor.
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Not copyable, so exactly one owner deletes the folder.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    // Binary and truncating, so the file holds exactly text with no newline conversion; open and
    // write errors are not reported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sets (or, with nullopt, removes) environment variables and puts the old values back afterwards.
class EnvOverride {
public:
    void set(const std::string& name, const std::optional<std::string>& value) {
        // Only the first set of a name saves the old value, so after several sets the destructor
        // restores the value from before the test.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        apply(name, value);
    }
    ~EnvOverride() {
        // Each saved nullopt unsets its variable again.
        for (const auto& [name, value] : saved_) apply(name, value);
    }

private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        // The overwrite flag 1 replaces an existing value.
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tallomir::test
