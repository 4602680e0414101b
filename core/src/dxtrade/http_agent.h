#pragma once
// The DXtrade session's HTTP agent: a browser-like HTTP/1.1 client on libcurl.
//
// - Headers go out in the order set: request line, Host, User-Agent, the caller's headers (an empty value
//   is sent empty), then the agent's own Cookie header and, for a request with a body, Content-Length.
// - Redirects (301, 302, 303, 307, 308 with a Location) of a GET are followed by our own loop, at most four
//   in a row. A followed request loses the caller's Cookie header and Content-Length, and after a move to
//   another host the CSRF token and tracking id as well. https never redirects to http. Any other method
//   gets the redirect answer itself: an order or cancel sent on to a login page must never read as done.
// - Only a GET or HEAD is ever sent twice. libcurl re-sends a request silently when a reused connection
//   dies before the first answer byte; for any other method that second attempt is stopped, and the
//   request fails with HttpAnswerLost, since the peer may have acted on the first one.
// - Plain http:// only for loopback hosts; certificates and host names always verified against the
//   built-in bundle (or the CA that a test hands in); no proxy; every coding it advertises (gzip, x-gzip,
//   deflate, br, zstd) is decoded; a body in a coding libcurl does not know counts as unreadable.
// - A status of 400 or above is an answer, not a failure; a request that cannot be completed throws
//   CoreError::Http with libcurl's description. An answer whose header block never ended (the connection
//   closed inside it) is no answer.
// One agent serves many threads at once; finished connections are kept for reuse.

#include "dxtrade/agent_cookies.h"
#include "error.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallomir {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/133.0.0.0 Safari/537.36";

// The request went out, but no complete answer came back (connection lost, header block cut, time-out):
// the peer may have acted on it. A CoreError::Http like any other failure for callers that do not care.
class HttpAnswerLost : public CoreError {
public:
    HttpAnswerLost(CoreError error, bool timed_out) : CoreError(std::move(error)), timed_out_(timed_out) {}
    bool timed_out() const { return timed_out_; }

private:
    bool timed_out_;
};

struct HttpAgentSettings {
    std::chrono::milliseconds connect_timeout{30'000};
    std::chrono::milliseconds request_timeout{30'000};  // from the call until the whole answer is read
    int max_redirects = 4;
    std::size_t max_body_bytes = 10 * 1024 * 1024;
    // PEM certificates to trust instead of the built-in bundle (tests hand in their own CA here).
    std::optional<std::string> trusted_ca_pem;
    // false: a request other than GET or HEAD always opens a connection of its own instead of reusing a
    // kept one (the costlier way to rule out a second send; kept for measuring against the default).
    bool reuse_connections_for_unsafe_methods = true;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HeaderList headers;
    std::optional<std::string> body;  // none: sent without body, Content-Length or Transfer-Encoding
    // Sent on a connection opened for it, never on a kept one that the peer may have closed unseen (a request
    // other than GET or HEAD that dies on such a connection is not sent again).
    bool fresh_connection = false;
};

struct HttpResponse {
    int status = 0;
    std::string url;     // the URL that gave this answer, after redirects
    HeaderList headers;  // in arrival order, repeated headers all kept
    std::string body;    // decoded
    // Set when the body could not be read whole (too long, connection lost, time-out, bad coding).
    std::optional<std::string> body_error;
    bool body_timed_out = false;

    // Every value of a header, names compared without regard to case.
    std::vector<std::string> header_values(std::string_view name) const;
};

class HttpAgent {
public:
    explicit HttpAgent(HttpAgentSettings settings = {});
    ~HttpAgent();
    HttpAgent(HttpAgent&&) noexcept;
    HttpAgent& operator=(HttpAgent&&) noexcept;

    // Sends the request, following redirects of a GET. Throws CoreError::Http when no answer arrives,
    // HttpAnswerLost when it may have been acted on. `timeout` replaces the settings' request time-out.
    HttpResponse send(const HttpRequest& request, std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;

    AgentCookieStore& cookies() const;
    const HttpAgentSettings& settings() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tallomir
