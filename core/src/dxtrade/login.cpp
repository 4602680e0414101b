/*
 * Logs in the way a browser page does: a GET of the base page with navigation headers, whose
 * cookies go into the jar and whose body gives the CSRF token, then a JSON POST of the credentials
 * carrying those cookies. The small helpers are pure steps that dx_login chains in that order.
 */
#include "dxtrade/login.h"

#include "error.h"
#include "util/json_writer.h"

#include <fmt/format.h>

namespace tallomir {

std::string scrape_csrf_token(std::string_view page) {
    // The content search starts at the name marker, so only a content attribute after it is read;
    // for `<meta name="csrf" content="abc">` the result is "abc".
    const auto name = page.find(R"(name="csrf")");
    if (name == std::string_view::npos) return {};
    constexpr std::string_view content_marker = R"(content=")";
    const auto content = page.find(content_marker, name);
    if (content == std::string_view::npos) return {};
    const auto start = content + content_marker.size();
    const auto end = page.find('"', start);
    if (end == std::string_view::npos) return {};
    return std::string(page.substr(start, end - start));
}

std::string login_body(const Credentials& credentials) {
    std::string body;
    JsonObjectWriter writer(body);
    writer.field("password", credentials.password);
    writer.field("username", credentials.username);
    writer.close();
    return body;
}

bool login_succeeded(const nlohmann::json& answer) {
    if (!answer.is_object()) return false;
    const auto info = answer.find("loginInfoTO");
    if (info == answer.end() || !info->is_object()) return false;
    const auto flag = info->find("successful");
    return flag != info->end() && flag->is_boolean() && flag->get<bool>();
}

std::string dx_login(const HttpAgent& agent, const std::string& base_url, const Credentials& credentials, CookieJar& jar) {
    HttpRequest page_request;
    page_request.url = base_url;
    page_request.headers = page_load_headers();
    const HttpResponse page = agent.send(page_request);
    if (page.status >= 400) throw check_response(page);
    // The jar must be updated here, before login_headers below captures cookie_header(jar) as a
    // fixed string.
    update_cookies(jar, page);
    // read_body_text throws Io for an unreadable page; a page without the markers gives an empty
    // token and the login still goes ahead.
    const std::string csrf_token = scrape_csrf_token(read_body_text(page));

    HttpRequest login_request;
    login_request.method = "POST";
    login_request.url = base_url + "/api/auth/login";
    login_request.headers = login_headers(base_url, cookie_header(jar));
    login_request.body = login_body(credentials);
    const HttpResponse login = agent.send(login_request);
    if (login.status >= 300) throw check_response(login);  // a redirect is not followed for a POST
    update_cookies(jar, login);
    const nlohmann::json answer = read_body_json(login);
    // A well-formed answer without the boolean true, such as a missing loginInfoTO, fails here
    // with the whole answer indented in the message.
    if (!login_succeeded(answer)) throw CoreError::login(fmt::format("Login failed: {}", answer.dump(2)));
    return csrf_token;
}

}  // namespace tallomir
