/*
 * Wraps libcurl's URL API to split a URL into a lower-case scheme and host, a numeric port and a
 * path, and to resolve a location against a base; it also offers plain string helpers for scheme
 * prefixes, loopback hosts and query encoding. Each libcurl call works on a fresh CURLU handle
 * owned by a unique_ptr, so cleanup runs on every early return, and parts are copied out through
 * `part`, which frees libcurl's buffer. CURLU_NON_SUPPORT_SCHEME lets libcurl parse schemes it
 * does not itself support; refusing schemes is left to callers.
 */
#include "dxtrade/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace tallomir {

namespace {

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

// Copies one part into a std::string and frees libcurl's buffer; any error code, including a part
// the URL lacks, becomes nullopt.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

// Bytes go through unsigned char because std::tolower is undefined for negative char values.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::optional<UrlParts> parse_url(const std::string& url) {
    Url handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    UrlParts parts;
    auto scheme = part(handle.get(), CURLUPART_SCHEME);
    auto host = part(handle.get(), CURLUPART_HOST);
    auto port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host) return std::nullopt;
    parts.scheme = lower(*scheme);
    parts.host = lower(*host);
    // Strips the brackets libcurl keeps around an IPv6 literal, so "[::1]" becomes "::1", the form
    // is_loopback_host matches.
    if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']')
    {
        parts.host.pop_back();
        parts.host.erase(parts.host.begin());
    }
    // A missing port leaves 0.
    parts.port = port ? std::atoi(port->c_str()) : 0;
    auto path = part(handle.get(), CURLUPART_PATH);
    parts.path = path && !path->empty() ? std::move(*path) : std::string(1, '/');
    return parts;
}

std::optional<std::string> resolve_url(const std::string& base, const std::string& location) {
    Url handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    // Setting CURLUPART_URL again on a handle that already holds a URL makes libcurl resolve the
    // new text against it: a relative location such as "../b" is taken relative to base, an
    // absolute one replaces it.
    if (curl_url_set(handle.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    return part(handle.get(), CURLUPART_URL);
}

bool has_scheme(std::string_view url, std::string_view scheme) {
    if (url.size() < scheme.size() + 3 || url.substr(scheme.size(), 3) != "://") return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    return true;
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "::1") return true;
    if (host.substr(0, 4) != "127.") return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.') ++dots;
        else if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return dots == 3;
}

std::string percent_encode_query(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // Each byte outside the unreserved set becomes %XX from its high and low nibble: space (0x20)
    // gives "%20", byte 0xC3 gives "%C3". The reserve of three times the size covers the case
    // where every byte is encoded.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

}  // namespace tallomir
