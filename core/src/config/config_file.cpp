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

// The value of an environment variable that can name a folder: set, not empty, UTF-8 and absolute. A
// relative one would put the settings wherever the program happened to be started.
std::optional<std::string> folder_variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value || !is_valid_utf8(value) || !fs::path(value).is_absolute()) return std::nullopt;
    return std::string(value);
}

// Why config.toml gave no configuration. `reason` never holds the file's text.
struct LoadFault {
    enum class Kind { Missing, Read, Parse } kind;
    std::string reason;
};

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

fs::path unreadable_copy_of(const fs::path& path) {
    fs::path copy = path;
    copy += ".unreadable";
    return copy;
}

// The old file could not be kept beside; nothing was replaced.
struct KeepError : std::system_error {
    explicit KeepError(int error) : std::system_error(error, std::system_category()) {}
};

void write_all(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw std::system_error(errno, std::system_category());
        written += static_cast<std::size_t>(count);
    }
}

// Forward: keeping a copy replaces a file of its own.
void keep_copy(const fs::path& path, const fs::path& copy);

// Replaces `path` with `text`, given `mode`, so that the file is either the old one or the whole new one: a
// temporary file in the same folder is written, flushed to disk and renamed over the old file. With
// `keep_old_as`, the old file is kept under that name just before it is replaced. Throws std::system_error.
void replace_file(const fs::path& path, const std::string& text, mode_t mode, const fs::path* keep_old_as = nullptr) {
    fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0) throw std::system_error(errno, std::system_category());

    auto fail = [&](int error) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        throw std::system_error(error, std::system_category());
    };
    if (::fchmod(fd, mode) != 0) fail(errno);

    try {
        write_all(fd, text);
    } catch (const std::system_error& e) {
        fail(e.code().value());
    }
    if (::fsync(fd) != 0) fail(errno);
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) fail(errno);
    if (keep_old_as) {
        try {
            keep_copy(path, *keep_old_as);
        } catch (const KeepError&) {
            ::unlink(temp.c_str());
            throw;
        }
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) fail(errno);

    // Make the rename itself durable; a failure here leaves a complete file either way.
    int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        ::fsync(folder_fd);
        ::close(folder_fd);
    }
}

// Keeps the bytes of the file at `path` as `copy` (replacing an older copy), private to the user: the file
// may hold a login. A file whose bytes cannot be read at all is kept by a hard link instead, made
// owner-only too; its own name is replaced right after. Throws KeepError.
void keep_copy(const fs::path& path, const fs::path& copy) {
    std::string text;
    try {
        text = read_whole_file(path);
    } catch (const std::system_error&) {
        if (::unlink(copy.c_str()) != 0 && errno != ENOENT) throw KeepError(errno);
        if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, copy.c_str(), AT_SYMLINK_FOLLOW) != 0) throw KeepError(errno);
        make_owner_only(copy);
        return;
    }
    try {
        replace_file(copy, text, 0600);
    } catch (const std::system_error& e) {
        throw KeepError(e.code().value());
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

// The owner's permissions of the file at `path`, without the group's and others' (a new file: 0600).
mode_t owner_only_mode(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0700) : 0600;
}

// Throws LoadFault.
Config read_config_file(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw LoadFault{LoadFault::Kind::Missing, {}};
    std::string text;
    try {
        text = read_whole_file(path);
    } catch (const std::system_error& e) {
        throw LoadFault{LoadFault::Kind::Read, system_text(e.code().value())};
    }
    if (!is_valid_utf8(text)) throw LoadFault{LoadFault::Kind::Read, "stream did not contain valid UTF-8"};
    try {
        return parse_config_text(text);
    } catch (const ConfigReadError& e) {
        throw LoadFault{LoadFault::Kind::Parse, e.what()};
    }
}

// A regular file (a symbolic link is followed) that gives no configuration. A folder in its place is no
// text of the user's; replacing it fails on its own.
bool exists_unreadable(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return false;
    try {
        read_config_file(path);
        return false;
    } catch (const LoadFault& fault) {
        return fault.kind != LoadFault::Kind::Missing;
    }
}

bool is_our_temp_file_name(const std::string& name, const std::string& config_name) {
    const std::string prefix = "." + config_name + ".";
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
    }
    return true;
}

}  // namespace

bool make_owner_only(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return false;
    if ((info.st_mode & 077) == 0) return true;
    return ::chmod(file.c_str(), info.st_mode & 0700) == 0;
}

fs::path config_path() {
    if (auto appdata = folder_variable("APPDATA")) return fs::path(*appdata) / "tallomir" / "config.toml";
    if (auto xdg = folder_variable("XDG_CONFIG_HOME")) return fs::path(*xdg) / "tallomir" / "config.toml";
    if (auto home = folder_variable("HOME")) return fs::path(*home) / ".config" / "tallomir" / "config.toml";
    throw CoreError::config("Cannot determine APPDATA directory");
}

Config load_config(const fs::path& path) {
    const std::string shown = path.string();
    try {
        return read_config_file(path);
    } catch (const LoadFault& fault) {
        switch (fault.kind) {
        case LoadFault::Kind::Missing:
            throw CoreError::config(
                fmt::format("Config file not found: {}. Copy config.example.toml to {}", shown, shown));
        case LoadFault::Kind::Read: throw CoreError::config(fmt::format("Failed to read {}: {}", shown, fault.reason));
        case LoadFault::Kind::Parse:
            throw CoreError::config(fmt::format("Failed to parse {}: {}", shown, fault.reason));
        }
        throw;
    }
}

LoadedConfig try_load_config(const fs::path& path) {
    make_owner_only(path);  // it may hold a login
    try {
        return {read_config_file(path), std::nullopt};
    } catch (const LoadFault& fault) {
        if (fault.kind == LoadFault::Kind::Missing) return {};
        return {std::nullopt, fault.reason};
    }
}

namespace {

fs::path write_target(const std::optional<std::string>& path) {
    return path && !path->empty() ? fs::path(*path) : config_path();
}

// write_config under the write lock, which the caller holds.
ConfigWrite write_locked(const Config& config, const fs::path& target) {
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

    // Decided before the new text is written and carried out just before the old file goes, all under the
    // write lock: a concurrent writer must not see the old file as unreadable after it was replaced.
    ConfigWrite outcome;
    outcome.kept_unreadable = exists_unreadable(target);
    const fs::path copy = unreadable_copy_of(target);
    try {
        const fs::path file = file_to_replace(target);
        replace_file(file, text, owner_only_mode(file), outcome.kept_unreadable ? &copy : nullptr);
    } catch (const KeepError& e) {
        throw CoreError::config(fmt::format("Failed to keep {}: {}", copy.string(), system_text(e.code().value())));
    } catch (const std::system_error& e) {
        throw CoreError::config(fmt::format("Failed to write {}: {}", target.string(), system_text(e.code().value())));
    }
    return outcome;
}

}  // namespace

ConfigWrite write_config(const Config& config, const std::optional<std::string>& path) {
    const fs::path target = write_target(path);
    std::lock_guard lock(write_mutex());
    return write_locked(config, target);
}

ConfigUpdate update_config(const ConfigChange& change, const std::optional<std::string>& path) {
    const fs::path target = write_target(path);
    std::lock_guard lock(write_mutex());
    std::optional<Config> current;
    try {
        current = read_config_file(target);
        current->broker.username.reset();  // a login left in the file stays there by write_locked's own rule
        current->broker.password.reset();
    } catch (const LoadFault&) {
    }
    ConfigUpdate update;
    update.written = change(std::move(current));
    if (update.written) update.kept_unreadable = write_locked(*update.written, target).kept_unreadable;
    return update;
}

void remove_stale_config_temp_files(const fs::path& config_file) {
    const fs::path folder = config_file.has_parent_path() ? config_file.parent_path() : fs::path(".");
    const std::string config_name = config_file.filename().string();
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!is_our_temp_file_name(it->path().filename().string(), config_name)) continue;
        std::error_code ignored;
        if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) fs::remove(it->path(), ignored);
    }
}

}  // namespace tallomir
