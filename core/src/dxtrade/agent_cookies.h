#pragma once
// The HTTP agent's own cookie store: records the Set-Cookie headers of every answer and gives the Cookie
// header for a later request, by the standard cookie rules (domain, path, expiry, Secure).
// Works beside the session's own cookie jar (session.h); safe to use from several threads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallomir {

struct StoredCookie {
    std::string name;
    std::string value;
    std::string domain;  // lower case, without a leading "."
    bool host_only = true;
    std::string path;
    bool secure = false;
    std::optional<std::chrono::system_clock::time_point> expires;  // none: a session cookie
    std::uint64_t created = 0;                                    // order of first storing
};

class AgentCookieStore {
public:
    // Beyond this many cookies the oldest is dropped, so a server cannot grow the store without end.
    static constexpr std::size_t kMaxCookies = 3000;

    // Records every Set-Cookie header (names compared without regard to case) of an answer from `url`.
    void record(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers);
    // Records one Set-Cookie value received from `url`.
    void record_one(const std::string& url, std::string_view set_cookie);
    // The Cookie value for a request to `url`: matching cookies as name=value joined by ";", longer paths
    // first; cookies whose name or value breaks the cookie syntax are left out. None when nothing matches.
    std::optional<std::string> header_for(const std::string& url) const;
    std::vector<StoredCookie> cookies() const;

private:
    mutable std::mutex mutex_;
    std::vector<StoredCookie> cookies_;
    std::uint64_t next_created_ = 0;
};

}  // namespace tallomir
