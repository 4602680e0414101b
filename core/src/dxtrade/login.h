#pragma once
// The DXtrade login as a browser page does it: load the base page, take its CSRF token, post the user
// name and password.

#include "config/credentials.h"
#include "dxtrade/http_agent.h"
#include "dxtrade/session.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tallomir {

// The token of the page's csrf tag: after the first `name="csrf"`, the text of the next `content="`
// up to the following quotation mark. Empty when a marker is missing. The page is not parsed.
std::string scrape_csrf_token(std::string_view page);

// The login body: {"password":...,"username":...} (keys in ascending order).
std::string login_body(const Credentials& credentials);

// True when the answer holds the boolean true at /loginInfoTO/successful.
bool login_succeeded(const nlohmann::json& answer);

// Loads the page and logs in, filling `jar` with the cookies of both answers. Returns the CSRF token.
// Throws CoreError: Http (no answer, a status of 400 and above, or a redirect of the POST), Io (unreadable body or answer JSON),
// Login ("Login failed: {}" with the indented answer).
std::string dx_login(const HttpAgent& agent, const std::string& base_url, const Credentials& credentials, CookieJar& jar);

}  // namespace tallomir
