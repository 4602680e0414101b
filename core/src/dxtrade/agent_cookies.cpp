// A small cookie store after RFC 6265: enough for a browser-like session with one back end.
#include "dxtrade/agent_cookies.h"

#include "dxtrade/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

namespace tallomir {

namespace {

using Clock = std::chrono::system_clock;

// Only spaces and tabs are stripped, at both ends.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Each char goes through unsigned char so bytes above 0x7F are never passed to std::tolower as
// negative values.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Compares lower-cased copies of both texts, so texts of different case but the same letters are
// equal.
bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// c <= 32 shuts out control bytes and space, and c >= 127 shuts out DEL and every non-ASCII byte;
// the listed separators are refused as well.
bool is_token_char(unsigned char c) {
    if (c <= 32 || c >= 127) return false;
    return std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) == std::string_view::npos;
}

// An empty name is invalid.
bool valid_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

bool is_cookie_octet(unsigned char c) {
    return c == 0x21 || (c >= 0x23 && c <= 0x2B) || (c >= 0x2D && c <= 0x3A) || (c >= 0x3C && c <= 0x5B) ||
           (c >= 0x5D && c <= 0x7E);
}

// One pair of surrounding double quotes is stripped before the bytes are tested; an empty value
// passes, and so does the two-character value "" (empty after stripping).
bool valid_value(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::all_of(value.begin(), value.end(), [](char c) { return is_cookie_octet(static_cast<unsigned char>(c)); });
}

// Beyond exact equality, the domain must be a suffix of the host that begins right after a dot:
// host "x.y.z" matches "y.z", but "xy.z" does not. Loopback hosts and hosts made only of digits
// and dots match only when equal.
bool domain_matches(const std::string& host, const std::string& domain) {
    if (host == domain) return true;
    return host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.' && !is_loopback_host(host) &&
           host.find_first_not_of("0123456789.") != std::string::npos;
}

// A prefix match must end on a path boundary: cookie path "/api" matches "/api/orders" but not
// "/apix". Indexing request_path[cookie_path.size()] stays in range because an equal path returned
// at the first test. cookie_path.back() needs a non-empty path, and record_one only stores paths
// that start with '/'.
bool path_matches(const std::string& request_path, const std::string& cookie_path) {
    if (request_path == cookie_path) return true;
    if (request_path.rfind(cookie_path, 0) != 0) return false;
    return cookie_path.back() == '/' || request_path[cookie_path.size()] == '/';
}

// The default path is the request path up to, but not including, its last '/': "/a/b/c" gives
// "/a/b", "/a" gives "/", and a path that does not start with '/' gives "/".
std::string default_path(const std::string& request_path) {
    if (request_path.empty() || request_path[0] != '/') return "/";
    auto last = request_path.rfind('/');
    return last == 0 ? "/" : request_path.substr(0, last);
}

// A cookie without an expiry never counts as expired here; one whose expiry equals now already
// does.
bool expired(const StoredCookie& cookie, Clock::time_point now) { return cookie.expires && *cookie.expires <= now; }

// `seconds` after `base`, held to what the clock can represent: a far-future date ("year 9999") must not
// overflow the clock's nanoseconds and wrap into the past.
Clock::time_point seconds_after(Clock::time_point base, long long seconds) {
    using std::chrono::duration_cast;
    // The clock's limits are taken in whole seconds, and the headroom left from base is compared,
    // so the sum that could overflow is never formed.
    const long long from_epoch = duration_cast<std::chrono::seconds>(base.time_since_epoch()).count();
    const long long latest = duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
    const long long earliest = duration_cast<std::chrono::seconds>(Clock::duration::min()).count();
    if (seconds >= latest - from_epoch) return Clock::time_point::max();
    if (seconds <= earliest - from_epoch) return Clock::time_point::min();
    return base + std::chrono::seconds(seconds);
}

}  // namespace

// The headers are recorded in their given order, so when one answer sets the same name, domain and
// path twice, the later one wins.
void AgentCookieStore::record(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers) {
    for (const auto& [name, value] : headers)
        if (iequals(name, "Set-Cookie")) record_one(url, value);
}

void AgentCookieStore::record_one(const std::string& url, std::string_view set_cookie) {
    auto target = parse_url(url);
    if (!target) return;
    const auto now = Clock::now();

    // Only the first ';' splits the name=value pair from the attributes; a pair without '=', or
    // with a name that is empty after trimming, records nothing, while an empty value is kept.
    std::size_t semicolon = set_cookie.find(';');
    std::string_view pair = set_cookie.substr(0, semicolon);
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return;
    StoredCookie cookie;
    cookie.name = std::string(trim(pair.substr(0, eq)));
    cookie.value = std::string(trim(pair.substr(eq + 1)));
    if (cookie.name.empty()) return;
    // Until a Domain attribute changes them, the cookie is host-only for the request host and has
    // the default path.
    cookie.domain = target->host;
    cookie.path = default_path(target->path);

    bool has_max_age = false;
    std::string_view rest = semicolon == std::string_view::npos ? std::string_view() : set_cookie.substr(semicolon + 1);
    while (!rest.empty()) {
        std::size_t next = rest.find(';');
        std::string_view attribute = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        std::size_t aeq = attribute.find('=');
        // Attribute names are compared in lower case; an attribute without '=', such as "Secure",
        // gets an empty value.
        std::string key = lower(trim(attribute.substr(0, aeq)));
        std::string value(aeq == std::string_view::npos ? std::string_view() : trim(attribute.substr(aeq + 1)));
        // "60s" stops std::stoll before the end and is ignored; text that is not a number, or is
        // out of range, throws and is ignored too. A value of zero or less stores time_point::min,
        // so the cookie counts as expired at once.
        if (key == "max-age") {
            try {
                std::size_t used = 0;
                long long seconds = std::stoll(value, &used);
                if (used != value.size()) continue;
                has_max_age = true;
                cookie.expires = seconds <= 0 ? Clock::time_point::min() : seconds_after(now, seconds);
            } catch (const std::exception&) {
            }
        } else if (key == "expires" && !has_max_age) {
            // curl_getdate gives seconds since the epoch, or -1 for a date it cannot read; such a
            // date leaves the expiry as it was.
            time_t when = curl_getdate(value.c_str(), nullptr);
            if (when != -1) cookie.expires = seconds_after(Clock::time_point(), static_cast<long long>(when));
        } else if (key == "domain" && !value.empty()) {
            // A leading dot is dropped and the result lowered, so ".Y.Z" and "y.z" are stored
            // alike; an empty Domain value is ignored.
            std::string domain = lower(value[0] == '.' ? value.substr(1) : value);
            if (!domain_matches(target->host, domain)) return;  // a cookie for another site: refused
            cookie.domain = domain;
            cookie.host_only = false;
        } else if (key == "path") {
            // A Path that does not begin with '/' falls back to the default path.
            cookie.path = !value.empty() && value[0] == '/' ? value : default_path(target->path);
        } else if (key == "secure") {
            cookie.secure = true;
        }
    }
    if (cookie.secure && target->scheme != "https") return;  // a plain answer may not set a Secure cookie

    std::lock_guard lock(mutex_);
    // A cookie's identity is its name, domain and path; host_only and secure play no part in it.
    auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const StoredCookie& c) {
        return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
    });
    // A cookie that arrives already expired is never stored: it only removes a stored cookie with
    // the same identity.
    if (expired(cookie, now)) {
        if (same != cookies_.end()) cookies_.erase(same);
        return;
    }
    if (same != cookies_.end()) {
        // A replacement keeps the creation number of the cookie it replaces, so its sort order in
        // header_for and its place for eviction stay those of first storing.
        cookie.created = same->created;
        *same = std::move(cookie);
    } else {
        cookie.created = next_created_++;
        // The front entry goes first, so the store never holds more than kMaxCookies.
        if (cookies_.size() >= kMaxCookies) cookies_.erase(cookies_.begin());  // kept in creation order
        cookies_.push_back(std::move(cookie));
    }
}

// Expired cookies are skipped but not removed, since this method is const; they stay until
// replaced, deleted or evicted.
std::optional<std::string> AgentCookieStore::header_for(const std::string& url) const {
    auto target = parse_url(url);
    if (!target) return std::nullopt;
    const auto now = Clock::now();
    std::vector<const StoredCookie*> matching;
    std::lock_guard lock(mutex_);
    for (const StoredCookie& cookie : cookies_) {
        if (expired(cookie, now)) continue;
        // A host-only cookie needs the exact host; any other cookie is sent to subdomains too, so
        // one stored for "y.z" reaches "x.y.z".
        if (cookie.host_only ? target->host != cookie.domain : !domain_matches(target->host, cookie.domain)) continue;
        if (!path_matches(target->path, cookie.path)) continue;
        if (cookie.secure && target->scheme != "https") continue;
        if (!valid_name(cookie.name) || !valid_value(cookie.value)) continue;
        matching.push_back(&cookie);
    }
    if (matching.empty()) return std::nullopt;
    // Longer paths come first, then earlier creation: a cookie at "/api" is sent before one at
    // "/". The pointers into cookies_ stay valid because the lock is held until the header is
    // built.
    std::stable_sort(matching.begin(), matching.end(), [](const StoredCookie* a, const StoredCookie* b) {
        if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
        return a->created < b->created;
    });
    std::string header;
    for (const StoredCookie* cookie : matching) {
        // Pairs are joined by a bare ';', with no space after it.
        if (!header.empty()) header += ';';
        header += cookie->name + '=' + cookie->value;
    }
    return header;
}

std::vector<StoredCookie> AgentCookieStore::cookies() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so the caller gets a consistent snapshot.
    return cookies_;
}

}  // namespace tallomir
