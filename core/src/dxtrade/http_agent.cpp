/*
 * Sends HTTP requests through libcurl, with a pool of reusable easy handles, a DNS and TLS session
 * cache shared between them, and a per-agent cookie store. HttpAgent::send sets one deadline for
 * the whole call and runs Impl::exchange once per hop. After each hop it records the answer's
 * cookies, then follows redirects for GET only. exchange checks the URL and headers, sets up a
 * pooled handle, and lets on_header, on_body and on_before_send fill an Exchange, which it turns
 * into an HttpResponse or an error. A request that went out but got no whole header block throws
 * HttpAnswerLost, while a failure inside the body comes back as body_error next to the status.
 */
#include "dxtrade/http_agent.h"

#include "dxtrade/ca_bundle.h"
#include "dxtrade/url.h"
#include "error.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

namespace tallomir {

namespace {

using Clock = std::chrono::steady_clock;

// ASCII-only case-insensitive comparison, used because HTTP header names match regardless of case.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// curl_global_init must run once before any handle and is not thread-safe, so call_once guards it
// for every Impl.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Accepts an HTTP token: visible ASCII without separators. For example "X-CSRF-Token" passes, "Bad
// Name" fails on the space (32), and an empty name fails.
bool is_header_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c > 32 && c < 127 && std::string_view("()<>@,;:\\\"/[]?={}").find(ch) == std::string_view::npos;
    });
}

// The explicit length 3 keeps the NUL in the set; without it the literal would stop at the NUL. CR
// or LF would let a value end its line and start another header.
bool is_header_value(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Only these may go out twice: they change nothing at the peer.
bool may_resend(const std::string& method) { return method == "GET" || method == "HEAD"; }

// One exchange (no redirect following): what the callbacks collect.
struct Exchange {
    std::size_t max_body = 0;
    bool may_resend = false;
    int attempts = 0;  // times libcurl was about to send the request
    int status = 0;
    // Set only by the blank line that ends a final (status 200 or above) header block; exchange
    // treats it staying false as no answer at all.
    bool headers_done = false;
    bool overflow = false;
    HeaderList headers;
    std::string body;
};

// libcurl calls this once per header line, status lines and the blank terminator included, for
// every answer including interim ones.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {  // a new status line: interim answers (100 Continue) are forgotten
        exchange.headers.clear();
        exchange.headers_done = false;
        auto space = line.find(' ');
        // Reads the three characters after the first space: "HTTP/1.1 204 No Content" gives 204,
        // and a line without a space gives 0.
        exchange.status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    } else if (line.empty()) {
        // The blank line after an interim 1xx answer does not end the exchange; the next status
        // line starts the block again.
        if (exchange.status >= 200) exchange.headers_done = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        // Lines without a colon are dropped; repeated names are all kept in arrival order.
        exchange.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    // Returning anything but the full length would make libcurl abort the transfer.
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    std::size_t length = size * count;
    // Example: max_body 1000, 900 bytes held, 200 arriving: 1100 > 1000, so overflow is set and
    // none of the chunk is kept, while the earlier 900 bytes stay.
    if (exchange.body.size() + length > exchange.max_body) {
        exchange.overflow = true;
        return 0;  // ends the transfer
    }
    exchange.body.append(data, length);
    return length;
}

// libcurl calls this just before the request goes out, again for its own silent re-send.
int on_before_send(void* user, char*, char*, int, int) {
    auto& exchange = *static_cast<Exchange*>(user);
    // The first call counts 1 and passes. A second one, libcurl re-sending after a reused
    // connection died, aborts for any method but GET or HEAD, which ends the transfer with
    // CURLE_ABORTED_BY_CALLBACK.
    if (++exchange.attempts > 1 && !exchange.may_resend) return CURL_PREREQFUNC_ABORT;
    return CURL_PREREQFUNC_OK;
}

// The failure of an exchange that ended without a whole header block, in words a caller can act on.
CoreError no_answer(const HttpRequest& request, CURLcode code, const std::string& failure, const Exchange& result) {
    std::string why = failure;
    // Example: a POST whose re-send was aborted reports that it went out once, not libcurl's abort
    // text.
    if (code == CURLE_ABORTED_BY_CALLBACK && result.attempts > 1)
        why = "the connection closed before the answer; the request was not sent again";
    else if (code == CURLE_OK)
        why = "the connection closed inside the answer's header block";
    return CoreError::http(fmt::format("{} ({})", why, request.url));
}

// Deleters so the header list and the handle are freed on every throw path.
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// Only these are followed; 300 and 304 come back to the caller as they are.
bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

void drop_headers(HeaderList& headers, std::string_view name) {
    headers.erase(std::remove_if(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); }),
                  headers.end());
}

}  // namespace

// Every value of the name, matched case-insensitively, in arrival order; empty when absent.
std::vector<std::string> HttpResponse::header_values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [key, value] : headers)
        if (iequals(key, name)) out.push_back(value);
    return out;
}

struct HttpAgent::Impl {
    HttpAgentSettings settings;
    // Must outlive every transfer, since the CA blob is handed to libcurl with CURL_BLOB_NOCOPY.
    std::string ca_pem;
    mutable AgentCookieStore cookies;
    CURLSH* share = nullptr;
    // One mutex per libcurl lock kind, indexed by the kind's value in lock and unlock.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    explicit Impl(HttpAgentSettings s) : settings(std::move(s)) {
        init_curl_once();
        ca_pem = settings.trusted_ca_pem ? *settings.trusted_ca_pem : std::string(builtin_ca_bundle());
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
        // The share gets this Impl's address; Impl is owned through unique_ptr, so moving an
        // HttpAgent does not move it.
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        // Connections are not shared this way (libcurl does not support that across threads); each
        // pooled handle keeps its own one connection instead.
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    // Pooled handles are cleaned before the share they point to.
    ~Impl() {
        for (CURL* easy : idle) curl_easy_cleanup(easy);
        curl_share_cleanup(share);
    }

    // Handles with their kept-alive connection, ready for the next request: a request that follows a
    // finished one reuses its connection; overlapping requests take further handles.
    static constexpr std::size_t kMaxIdleHandles = 8;
    mutable std::mutex idle_mutex;
    mutable std::vector<CURL*> idle;

    // Takes the most recently returned handle first; with an empty pool it makes a new one, which
    // may be null and is checked by exchange.
    std::unique_ptr<CURL, EasyFree> take_handle() const {
        {
            std::lock_guard lock(idle_mutex);
            if (!idle.empty()) {
                CURL* easy = idle.back();
                idle.pop_back();
                return std::unique_ptr<CURL, EasyFree>(easy);
            }
        }
        return std::unique_ptr<CURL, EasyFree>(curl_easy_init());
    }

    void give_back(std::unique_ptr<CURL, EasyFree> easy) const {
        curl_easy_reset(easy.get());  // keeps the live connection
        std::lock_guard lock(idle_mutex);
        // With eight handles already idle, the extra one is freed by the unique_ptr at scope end,
        // closing its connection.
        if (idle.size() < kMaxIdleHandles) idle.push_back(easy.release());
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    }

    HttpResponse exchange(const HttpRequest& request, Clock::time_point deadline) const;
};

// One hop without redirects. Throws CoreError for a bad URL or header, a spent deadline, or a
// missing header block.
HttpResponse HttpAgent::Impl::exchange(const HttpRequest& request, Clock::time_point deadline) const {
    auto url = parse_url(request.url);
    if (!url) throw CoreError::http(fmt::format("invalid URL: {}", request.url));
    if (url->scheme != "https" && url->scheme != "http")
        throw CoreError::http(fmt::format("unsupported URL scheme \"{}\": {}", url->scheme, request.url));
    if (url->scheme == "http" && !is_loopback_host(url->host))
        throw CoreError::http(fmt::format("plain http:// is refused for a host other than this machine: {}", request.url));

    std::unique_ptr<curl_slist, SlistFree> header_list;
    // curl_slist_append returns the list head, or null on failure while the old list stays valid.
    // release before reset keeps unique_ptr from freeing nodes that the returned head still holds.
    auto add_line = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
        if (!grown) throw CoreError::http("out of memory building the request headers");
        header_list.release();
        header_list.reset(grown);
    };
    for (const auto& [name, value] : request.headers) {
        if (!is_header_name(name) || !is_header_value(value))
            throw CoreError::http(fmt::format("invalid HTTP header value for {:?}", name));
        add_line(value.empty() ? name + ";" : name + ": " + value);  // "Name;" makes libcurl send an empty value
    }
    add_line("Expect:");  // never wait for 100 Continue
    // libcurl itself writes Content-Length, after every header set here, for a request with a body.
    if (auto cookie = cookies.header_for(request.url)) add_line("Cookie: " + *cookie);

    std::unique_ptr<CURL, EasyFree> easy = take_handle();
    if (!easy) throw CoreError::http("could not create an HTTP handle");
    CURL* h = easy.get();
    Exchange result;
    result.max_body = settings.max_body_bytes;
    result.may_resend = may_resend(request.method);
    char error_text[CURL_ERROR_SIZE] = {0};

    // The deadline is shared by all hops of send. Example: 10 s budget, first hop took 3 s, so
    // this hop gets 7000 ms and a connect timeout of min(connect_timeout, 7000).
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Nothing was sent, so this is a plain CoreError, not HttpAnswerLost.
    if (remaining.count() <= 0) throw CoreError::http(fmt::format("operation timed out: {}", request.url));
    const auto connect = std::min(settings.connect_timeout, remaining);

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kBrowserUserAgent).c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy string turns proxy use off in libcurl, environment proxy variables included.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    // Keeps libcurl from using signals for timeouts, which multithreaded use requires.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SHARE, share);
    // Each handle caches at most one connection, the one the pool hands on.
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // decode every coding libcurl knows; our header is sent
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);  // only the bundle below, never the system store
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_blob blob{const_cast<char*>(ca_pem.data()), ca_pem.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &result);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &result);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &on_before_send);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &result);
    // A method that may not be re-sent takes a new connection unless settings allow reuse, so it
    // never starts on a connection that may already be dead.
    if (request.fresh_connection || (!result.may_resend && !settings.reuse_connections_for_unsafe_methods))
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    // The body size is passed explicitly, so a body with NUL bytes goes out whole.
    if (request.body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else {
        // Resets the handle to GET mode; any other bodyless method, such as DELETE, is set by
        // name.
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        if (request.method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

    CURLcode code = curl_easy_perform(h);
    // The failure text is taken before give_back, because the reset drops the error buffer option.
    std::string failure = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code));
    give_back(std::move(easy));

    HttpResponse response;
    response.url = request.url;
    // libcurl reports a connection closed inside the header block as a success: no blank line, no answer.
    if (!result.headers_done) {
        CoreError error = no_answer(request, code, failure, result);
        // attempts > 0 means the request may have reached the peer, so the caller gets
        // HttpAnswerLost with the timeout flag. With 0, nothing was sent (for example, the connect
        // failed).
        if (result.attempts > 0) throw HttpAnswerLost(std::move(error), code == CURLE_OPERATION_TIMEDOUT);
        throw error;
    }
    response.status = result.status;
    response.headers = std::move(result.headers);
    response.body = std::move(result.body);
    // Overflow is checked first, since the overflow itself makes libcurl end with a write error.
    if (result.overflow) {
        response.body_error = fmt::format("response body exceeds {} bytes", settings.max_body_bytes);
    } else if (code != CURLE_OK) {
        response.body_error = failure;
        response.body_timed_out = code == CURLE_OPERATION_TIMEDOUT;
    }
    return response;
}

HttpAgent::HttpAgent(HttpAgentSettings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}
HttpAgent::~HttpAgent() = default;
HttpAgent::HttpAgent(HttpAgent&&) noexcept = default;
HttpAgent& HttpAgent::operator=(HttpAgent&&) noexcept = default;

AgentCookieStore& HttpAgent::cookies() const { return impl_->cookies; }
const HttpAgentSettings& HttpAgent::settings() const { return impl_->settings; }

HttpResponse HttpAgent::send(const HttpRequest& original, std::optional<std::chrono::milliseconds> timeout) const {
    // One deadline for the whole call, redirects included; timeout overrides request_timeout.
    const auto deadline = Clock::now() + timeout.value_or(impl_->settings.request_timeout);
    HttpRequest request = original;
    for (int redirects = 0;; ++redirects) {
        HttpResponse response = impl_->exchange(request, deadline);
        impl_->cookies.record(response.url, response.headers);

        auto locations = response.header_values("Location");
        // Redirects are followed only for GET; a redirect without Location, or for any other
        // method, is returned as it is.
        if (!is_redirect(response.status) || locations.empty() || request.method != "GET") return response;
        // Example: max_redirects 5 follows five redirects over six exchanges, and throws on the
        // sixth redirect answer.
        if (redirects >= impl_->settings.max_redirects)
            throw CoreError::http(fmt::format("too many redirects (more than {}) ({})", impl_->settings.max_redirects,
                                              response.url));

        auto next_url = resolve_url(request.url, locations.front());
        auto from = parse_url(request.url);
        auto to = next_url ? parse_url(*next_url) : std::nullopt;
        if (!to) throw CoreError::http(fmt::format("invalid redirect location {:?} ({})", locations.front(), response.url));
        if (from->scheme == "https" && to->scheme == "http")
            throw CoreError::http(fmt::format("refused redirect from https to http: {} ({})", *next_url, response.url));

        // exchange adds the store's Cookie for the new URL, so a caller-set one must not travel
        // on. Content-Length does not belong on the GET that follows.
        drop_headers(request.headers, "Cookie");
        drop_headers(request.headers, "Content-Length");
        // A different host or port loses the session headers, so they reach only the origin they
        // were set for.
        if (from->host != to->host || from->port != to->port) {
            drop_headers(request.headers, "X-CSRF-Token");
            drop_headers(request.headers, "X-Atmosphere-tracking-id");
        }
        request.url = *next_url;
    }
}

}  // namespace tallomir
