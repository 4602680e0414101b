/*
 * Supplies the pieces every DXtrade request shares: browser-like header lists, the session cookie
 * jar and its update rule, body readers and the account switch. All three session header builders
 * funnel into session_headers, where the purpose decides whether the CSRF token and tracking id
 * appear. update_cookies feeds the jar from each answer, and cookie_header turns it back into the
 * Cookie value for the next request's headers. The body readers differ only in how they fail:
 * read_body_text and read_body_json throw Io, while body_text_or_empty quietly gives "".
 */
#include "dxtrade/session.h"

#include "diag.h"
#include "dxtrade/url.h"
#include "util/json_parse.h"
#include "util/utf8.h"

#include <fmt/format.h>

namespace tallomir {

namespace {

// Login carries neither token, Switch only the CSRF token, Rest both.
enum class Purpose { Login, Switch, Rest };

HeaderList session_headers(Purpose purpose, const std::string& base_url, const std::string& csrf_token,
                           const std::string& tracking_id, const std::string& cookie_value) {
    // The list order is the order on the wire, since the agent sends caller headers as set. Five
    // common entries, up to two session entries and nine closing entries make 14, 15 or 16
    // headers.
    HeaderList headers = {
        {"Content-Type", "application/json; charset=UTF-8"},
        {"Accept", "*/*"},
        {"Accept-Language", "en-US,en;q=0.9"},
        {"Accept-Encoding", "gzip, deflate, br, zstd"},
        {"X-Requested-With", "XMLHttpRequest"},
    };
    if (purpose != Purpose::Login) headers.emplace_back("X-CSRF-Token", csrf_token);
    if (purpose == Purpose::Rest) headers.emplace_back("X-Atmosphere-tracking-id", tracking_id);
    headers.insert(headers.end(), {
                                      {"Sec-CH-UA", std::string(kSecChUa)},
                                      {"Sec-CH-UA-Mobile", "?0"},
                                      {"Sec-CH-UA-Platform", "\"Linux\""},
                                      {"Sec-Fetch-Dest", "empty"},
                                      {"Sec-Fetch-Mode", "cors"},
                                      {"Sec-Fetch-Site", "same-origin"},
                                      {"Origin", base_url},
                                      {"Referer", base_url + "/"},
                                      {"Cookie", cookie_value},
                                  });
    return headers;
}

// Unicode white space at the front of `text`: its length in bytes, 0 when none.
std::size_t leading_space(std::string_view text) {
    if (text.empty()) return 0;
    auto c = static_cast<unsigned char>(text[0]);
    // Single ASCII bytes: space and the control range tab, LF, VT, FF and CR.
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    static const std::string_view spaces[] = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                              "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    // Multi-byte sequences are matched byte for byte at the front; a text shorter than a sequence
    // simply fails to match it.
    for (std::string_view space : spaces)
        if (text.substr(0, space.size()) == space) return space.size();
    if (text.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(text[1]) == 0x80) {
        auto third = static_cast<unsigned char>(text[2]);
        if (third >= 0x80 && third <= 0x8A) return 3;  // U+2000 to U+200A
    }
    return 0;
}

std::size_t trailing_space(std::string_view text) {
    // Tails of 1, 2 and 3 bytes are tried, and one counts only when leading_space consumes it
    // exactly. A lone continuation byte never matches, so a 2-byte space ending the text is found
    // at length 2.
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        std::string_view tail = text.substr(text.size() - length);
        if (leading_space(tail) == length) return length;
    }
    return 0;
}

std::string_view trim_unicode(std::string_view text) {
    while (std::size_t n = leading_space(text)) text.remove_prefix(n);
    while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
    return text;
}

// The explicit length 3 puts the NUL into the set; the literal alone would end at it.
bool fits_in_header(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

}  // namespace

std::string body_text_or_empty(const HttpResponse& response) {
    // Unlike read_body_text this never throws, so it can fill error texts about a failed answer.
    return response.body_error ? std::string() : replace_invalid_utf8(response.body);
}

std::string first_characters(const std::string& text, std::size_t characters) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only lead bytes are counted. With "aé b" and 2 characters, the space at byte 3 is the
        // third lead byte, so the result is "aé". Zero characters gives "", and a shorter text
        // comes back whole.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {  // a character starts here
            if (count == characters) return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

HeaderList page_load_headers() {
    // This list has no Cookie or Content-Type entry: the page load is a plain navigation, and its
    // answer is what first fills the jar.
    return {
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8"},
        {"Accept-Language", "en-US,en;q=0.9"},
        {"Accept-Encoding", "gzip, deflate, br, zstd"},
        {"Sec-CH-UA", std::string(kSecChUa)},
        {"Sec-CH-UA-Mobile", "?0"},
        {"Sec-CH-UA-Platform", "\"Linux\""},
        {"Sec-Fetch-Dest", "document"},
        {"Sec-Fetch-Mode", "navigate"},
        {"Sec-Fetch-Site", "none"},
        {"Sec-Fetch-User", "?1"},
        {"Upgrade-Insecure-Requests", "1"},
    };
}

HeaderList login_headers(const std::string& base_url, const std::string& cookie_value) {
    return session_headers(Purpose::Login, base_url, "", "", cookie_value);
}

HeaderList switch_headers(const std::string& base_url, const std::string& csrf_token, const std::string& cookie_value) {
    return session_headers(Purpose::Switch, base_url, csrf_token, "", cookie_value);
}

HeaderList rest_headers(const std::string& base_url, const std::string& csrf_token, const std::string& tracking_id,
                        const std::string& cookie_value) {
    return session_headers(Purpose::Rest, base_url, csrf_token, tracking_id, cookie_value);
}

std::string cookie_header(const CookieJar& jar) {
    std::string out;
    // The unordered_map gives no fixed order, so cookies may appear in any order; names and values
    // are not escaped.
    for (const auto& [name, value] : jar) {
        if (!out.empty()) out += "; ";
        out += name + "=" + value;
    }
    return out;
}

void update_cookies(CookieJar& jar, const HttpResponse& response) {
    for (const std::string& set_cookie : response.header_values("Set-Cookie")) {
        // Only the text before the first ';' is kept, so attributes such as Path or Max-Age are
        // dropped; a deletion is stored like any other value.
        std::string_view pair = std::string_view(set_cookie).substr(0, set_cookie.find(';'));
        std::size_t eq = pair.find('=');
        // A pair without '=' is skipped entirely.
        if (eq == std::string_view::npos) continue;
        std::string_view name = trim_unicode(pair.substr(0, eq));
        std::string_view value = trim_unicode(pair.substr(eq + 1));
        if (!fits_in_header(name) || !fits_in_header(value)) continue;
        // A later Set-Cookie for the same name overwrites an earlier one, so within one answer the
        // last in arrival order wins.
        jar[std::string(name)] = std::string(value);
    }
}

CoreError check_response(const HttpResponse& response) {
    return CoreError::http(fmt::format("HTTP {} from {}: {}", response.status, response.url, body_text_or_empty(response)));
}

std::string read_body_text(const HttpResponse& response) {
    if (response.body_error) throw CoreError::io(*response.body_error);
    return replace_invalid_utf8(response.body);
}

CoreError json_read_error(std::string_view description) {
    return CoreError::io(fmt::format("Failed to read JSON: {}", description));
}

const std::string& body_for_json(const HttpResponse& response) {
    if (response.body_error) {
        // A timed-out body keeps the agent's description unprefixed; any other read fault gets the
        // "Failed to read JSON" prefix.
        if (response.body_timed_out) throw CoreError::io(*response.body_error);
        throw json_read_error(*response.body_error);
    }
    // The reference points into `response`, which must outlive its use.
    return response.body;
}

nlohmann::json read_body_json(const HttpResponse& response) {
    const std::string& body = body_for_json(response);
    try {
        return parse_outside_json(body);
    } catch (const JsonTextError& error) {
        // Only JsonTextError becomes the Io error; any other exception from the parser passes
        // through unchanged.
        throw json_read_error(error.what());
    }
}

std::optional<CoreError> dx_switch_account(const HttpAgent& agent, const std::string& base_url, const std::string& csrf_token,
                       const std::string& account_id, CookieJar& jar) {
    HttpRequest request;
    request.method = "POST";
    // The account id is percent-encoded because it is placed into the query string.
    request.url = fmt::format("{}/api/accounts/switch?accountId={}", base_url, percent_encode_query(account_id));
    request.headers = switch_headers(base_url, csrf_token, cookie_header(jar));
    // send throws before any cookie is touched, which is why the jar stays unchanged when no
    // answer arrives.
    HttpResponse response = agent.send(request);
    // Cookies are recorded before the status check, so a refusal's cookies are kept too.
    update_cookies(jar, response);
    if (response.status >= 300) {  // an unfollowed redirect (a POST's) did not switch either
        diag_line("[auth] switch_account got {} for account {}: {}", response.status, account_id,
                  body_text_or_empty(response));
        return check_response(response);
    }
    return std::nullopt;
}

}  // namespace tallomir
