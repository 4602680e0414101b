#pragma once
// The DXtrade web session's building blocks, shared by the login and the REST operations: the header
// lists a browser page sends, the session's own cookie jar and its update rule, the response check, the
// reading of answers and the account switch.

#include "dxtrade/http_agent.h"
#include "error.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tallomir {

// Cookie name → value; one entry per name, attributes not kept, entries never dropped.
using CookieJar = std::unordered_map<std::string, std::string>;

inline constexpr std::string_view kSecChUa = R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";

// The 11 headers of the base page's GET (a browser navigation).
HeaderList page_load_headers();
// The 14 headers of the login POST (no CSRF token, no tracking id).
HeaderList login_headers(const std::string& base_url, const std::string& cookie_value);
// The 15 headers of the account switch (no tracking id).
HeaderList switch_headers(const std::string& base_url, const std::string& csrf_token, const std::string& cookie_value);
// The 16 headers of every REST operation.
HeaderList rest_headers(const std::string& base_url, const std::string& csrf_token, const std::string& tracking_id,
                        const std::string& cookie_value);

// Every entry as name=value, in the jar's order, joined by "; ". An empty jar gives "".
std::string cookie_header(const CookieJar& jar);
// Records the Set-Cookie headers of one answer (success or error status) in the jar. A name or value
// holding CR, LF or NUL is skipped: it could never be sent back in a header.
void update_cookies(CookieJar& jar, const HttpResponse& response);

// The error of an answer with status 400 or above (also used for an unfollowed redirect answer):
// CoreError::Http "HTTP {status} from {url}: {body text}", the body empty when it could not be read.
CoreError check_response(const HttpResponse& response);

// The body as text: invalid UTF-8 replaced by U+FFFD. Throws CoreError::Io when it could not be read whole.
std::string read_body_text(const HttpResponse& response);
// The body as text, or "" when it could not be read (for texts that only describe an answer).
std::string body_text_or_empty(const HttpResponse& response);
// The body as one JSON value: CoreError::Io "Failed to read JSON: {}" on any fault (a time-out keeps its text).
nlohmann::json read_body_json(const HttpResponse& response);
// The raw body for a JSON reader; throws the Io error of read_body_json when the body was not read whole.
const std::string& body_for_json(const HttpResponse& response);
// The Io error for a reader fault of a body read as JSON.
CoreError json_read_error(std::string_view description);

// At most the first `characters` characters of a UTF-8 text (a diagnostic's {:.N}).
std::string first_characters(const std::string& text, std::size_t characters);

// Asks the back end to make `account_id` the session's current account. Records the answer's cookies in
// `jar` whatever its status. Returns nothing when the back end accepted the switch (status below 300); a
// refusal writes the "[auth]" line and returns its check_response error (the caller decides whether that
// fails). Throws CoreError::Http only when no answer arrives (the jar is then unchanged).
[[nodiscard]] std::optional<CoreError> dx_switch_account(const HttpAgent& agent, const std::string& base_url, const std::string& csrf_token,
                       const std::string& account_id, CookieJar& jar);

}  // namespace tallomir
