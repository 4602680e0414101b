#pragma once
// URL pieces for the HTTP agent and its cookie store (parsed by libcurl's URL parser).

#include <optional>
#include <string>
#include <string_view>

namespace tallomir {

struct UrlParts {
    std::string scheme;  // lower case: "http" or "https" (others are refused by the agent)
    std::string host;    // lower case, IPv6 without brackets
    int port = 0;        // the explicit port, else the scheme's default
    std::string path;    // "/" when empty; without query
};

std::optional<UrlParts> parse_url(const std::string& url);
// `location` (absolute or relative) resolved against `base`; nullopt when it is no usable URL.
std::optional<std::string> resolve_url(const std::string& base, const std::string& location);
// Whether `url` begins with `scheme` (lower case, e.g. "wss") and "://"; the scheme is compared without
// regard to case, as URLs define it ("HTTPS://" is "https://").
bool has_scheme(std::string_view url, std::string_view scheme);
// 127.0.0.0/8, ::1 and "localhost".
bool is_loopback_host(std::string_view host);
// Percent-encodes a text as one query value: every byte but A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string percent_encode_query(std::string_view text);

}  // namespace tallomir
