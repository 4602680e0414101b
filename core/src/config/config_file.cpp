#include "config/config_file.h"

#include "config/credentials.h"
#include "config/toml_text.h"
#include "error.h"
#include "util/utf8.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace tallomir {

namespace {

// The value of an environment variable that can name a folder: set, not empty and UTF-8.
std::optional<std::string> folder_variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::string system_text(int error) { return std::system_category().message(error); }

std::string read_whole_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::system_category());
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            int error = errno;
            ::close(fd);
            throw std::system_error(error, std::system_category());
        }
        if (count == 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return text;
}

// Replaces `path` with `text` so that the file is either the old one or the whole new one: a temporary file
// in the same folder is written, flushed to disk and renamed over the old file. Throws std::system_error.
void replace_file(const fs::path& path, const std::string& text) {
    fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0) throw std::system_error(errno, std::system_category());

    auto fail = [&](int error) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        throw std::system_error(error, std::system_category());
    };
    // Keep the old file's permissions; a new file is private to the user.
    struct stat old_file {};
    mode_t mode = ::stat(path.c_str(), &old_file) == 0 ? (old_file.st_mode & 07777) : 0600;
    if (::fchmod(fd, mode) != 0) fail(errno);

    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) fail(errno);
        written += static_cast<std::size_t>(count);
    }
    if (::fsync(fd) != 0) fail(errno);
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) fail(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) fail(errno);

    // Make the rename itself durable; a failure here leaves a complete file either way.
    int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        ::fsync(folder_fd);
        ::close(folder_fd);
    }
}

// A config.toml that is a symbolic link (say into a dotfiles folder) is replaced at its target, so the
// link stays a link.
fs::path file_to_replace(const fs::path& target) {
    std::error_code error;
    if (!fs::is_symlink(target, error)) return target;
    fs::path resolved = fs::weakly_canonical(target, error);
    return error ? target : resolved;
}

std::mutex& write_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

fs::path config_path() {
    if (auto appdata = folder_variable("APPDATA")) return fs::path(*appdata) / "tallomir" / "config.toml";
    auto xdg = folder_variable("XDG_CONFIG_HOME");
    if (xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg) / "tallomir" / "config.toml";
    if (auto home = folder_variable("HOME")) return fs::path(*home) / ".config" / "tallomir" / "config.toml";
    throw CoreError::config("Cannot determine APPDATA directory");
}

Config load_config(const fs::path& path) {
    const std::string shown = path.string();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw CoreError::config(fmt::format("Config file not found: {}. Copy config.example.toml to {}", shown, shown));

    std::string text;
    try {
        text = read_whole_file(path);
    } catch (const std::system_error& e) {
        throw CoreError::config(fmt::format("Failed to read {}: {}", shown, system_text(e.code().value())));
    }
    if (!is_valid_utf8(text))
        throw CoreError::config(fmt::format("Failed to read {}: stream did not contain valid UTF-8", shown));

    try {
        return parse_config_text(text);
    } catch (const ConfigReadError& e) {
        throw CoreError::config(fmt::format("Failed to parse {}: {}", shown, e.what()));
    }
}

void write_config(const Config& config, const std::optional<std::string>& path) {
    const fs::path target = path && !path->empty() ? fs::path(*path) : config_path();
    std::lock_guard lock(write_mutex());

    if (target.has_parent_path()) {
        std::error_code error;
        fs::create_directories(target.parent_path(), error);
        if (error)
            throw CoreError::config(
                fmt::format("Failed to create config directory {}: {}", target.parent_path().string(), error.message()));
    }

    std::optional<Credentials> keep = credentials_to_keep_in(target);
    std::string text;
    try {
        text = config_to_toml(config, keep ? &*keep : nullptr);
    } catch (const ConfigSerializeError& e) {
        throw CoreError::config(fmt::format("Failed to serialize config: {}", e.what()));
    }

    try {
        replace_file(file_to_replace(target), text);
    } catch (const std::system_error& e) {
        throw CoreError::config(fmt::format("Failed to write {}: {}", target.string(), system_text(e.code().value())));
    }
}

}  // namespace tallomir
