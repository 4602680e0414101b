#pragma once
// DxTradeClient: the DXtrade implementation of Broker. It holds the web session that login built (base
// URL, CSRF token, tracking id, HTTP agent, cookie jar, current account id) and runs every broker
// operation as REST requests carrying the browser-like session headers.

#include "broker.h"
#include "dxtrade/http_agent.h"
#include "dxtrade/session.h"
#include "dxtrade/stream_timings.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tallomir {

struct OutcomeText;
class StreamReaderStop;

class DxTradeClient : public Broker {
public:
    // `base_url` without trailing "/" (trailing slashes are removed here as well).
    DxTradeClient(std::string base_url, std::string csrf_token, std::string tracking_id, HttpAgent agent,
                  CookieJar cookie_jar, std::optional<std::string> current_account_id, DxTimings timings = {},
                  std::shared_ptr<StreamReaderStop> stream_stop = nullptr);

    // Orders. The answer text of the back end, or CoreError. Nothing is sent twice: when the order, cancel
    // or close gets no verdict of the back end (the answer lost, late, cut short or unreadable, or any 5xx:
    // the back end refuses with a 4xx), the operation fails with CoreError::Order saying the outcome is
    // unknown, after asking the back end to send the order list again.
    std::string place_order(const std::string& symbol, const std::string& side, const std::string& order_type,
                            double quantity, std::optional<double> price, const std::string& tif,
                            const std::optional<std::string>& position_effect,
                            const std::optional<std::string>& instrument_id) const override;
    std::string cancel_order(const std::string& account_id, const std::string& order_chain_id) const override;
    std::string close_position(const std::string& position_code, const std::string& symbol) const override;

    // Lookups.
    std::vector<SymbolSuggestion> search_symbol(const std::string& query) const override;
    Instrument get_instrument_info(const std::string& symbol) const override;

    // Account, quotes, history.
    void switch_account(const std::string& account_id) const override;
    void subscribe_quotes(const std::vector<std::string>& symbols) const override;
    void request_order_history(std::int64_t from_ms, std::int64_t to_ms) const override;
    // Positions and orders reach the state only through the stream.
    event::Positions get_positions() const override;
    event::Orders get_orders() const override;
    std::string broker_name() const override;
    // Ends the event stream of this session (when it was given one) and waits for its reader, bounded.
    void disconnect() const override;

    // The 16 session headers, the Cookie value taken from the jar at this moment.
    HeaderList default_headers() const;

    const std::string& base_url() const { return base_url_; }
    const std::string& csrf_token() const { return csrf_token_; }
    const std::string& tracking_id() const { return tracking_id_; }
    const HttpAgent& agent() const { return agent_; }
    std::optional<std::string> current_account_id() const;
    CookieJar cookie_jar() const;

private:
    // Sends one request with fresh session headers; a status of 300 or above becomes its CoreError.
    HttpResponse send_checked(const std::string& method, const std::string& url, std::optional<std::string> body) const;
    // Sends one request with fresh session headers and returns whatever answer arrives.
    HttpResponse send_session(const std::string& method, const std::string& url, const HeaderList& headers,
                              std::optional<std::string> body) const;
    // The next request number of this session, 1000 to 9999.
    unsigned next_request_number() const;
    // Sends an order, cancel or close once and gives the answer text. The back end's refusal becomes its
    // CoreError::Http; an answer that is no verdict of the back end becomes the "... status unknown" error.
    std::string send_once(const OutcomeText& text, const std::string& method, const std::string& url,
                          const HeaderList& headers, std::optional<std::string> body) const;
    // Asks the back end to push the orders it holds again (bounded; a failure only writes a line).
    void refresh_order_list() const;

    const std::string base_url_;
    const std::string csrf_token_;
    const std::string tracking_id_;
    const HttpAgent agent_;
    const DxTimings timings_;
    const std::shared_ptr<StreamReaderStop> stream_stop_;

    mutable std::mutex cookie_jar_mutex_;
    mutable CookieJar cookie_jar_;
    mutable std::mutex current_account_mutex_;
    mutable std::optional<std::string> current_account_id_;
    mutable std::atomic<unsigned> request_counter_;
};

}  // namespace tallomir
