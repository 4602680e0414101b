// The bytes TWS sends once the handshake is done, handled as the client's reader and the IBKR broker's
// threads handle them: framing, the UTF-8 mend, the field split, the decoders by message id, then the
// conversions into the system's records, folded into a state store whose snapshot must be valid JSON.

#include "fuzz_bodies.h"

#include "ibkr/account_summary.h"
#include "ibkr/event_stream.h"
#include "ibkr/order_conversion.h"
#include "ibkr/positions_orders.h"
#include "ibkr/symbol_search.h"
#include "ibkr/text_rules.h"
#include "model/app_state.h"
#include "tws/decode.h"
#include "tws/error.h"
#include "tws/messages.h"
#include "tws/wire.h"
#include "util/utf8.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>

namespace tallomir::fuzz {

namespace {

namespace wire = tws::wire;
namespace decode = tws::decode;
namespace in = tws::msg::in;

class Conversions {
public:
    // One message after its id, as the client routes it and the broker converts it. Throws what the
    // decoders throw for a message that does not read.
    void take(int id, wire::FieldReader& r) {
        switch (id) {
        case in::kOrderStatus: {
            tws::OrderStatus status = decode::order_status(r);
            const auto key = ibkr_order_key(status);
            const auto stored = statuses_.insert_or_assign(key, std::move(status)).first;
            if (auto open = open_orders_.find(key); open != open_orders_.end()) {
                send_order(convert_ibkr_order(open->second, &stored->second));
            }
            return;
        }
        case in::kOpenOrder: {
            tws::OpenOrder order = decode::open_order(r);
            const auto key = ibkr_order_key(order);
            const auto stored = open_orders_.insert_or_assign(key, std::move(order)).first;
            const auto status = statuses_.find(key);
            send_order(convert_ibkr_order(stored->second, status != statuses_.end() ? &status->second : nullptr));
            return;
        }
        case in::kError: decode::notice(r); return;
        case in::kExecDetails: decode::execution(r); return;
        case in::kCommissionReport: decode::commission_report(r); return;
        case in::kNextValidId: decode::next_valid_id(r); return;
        case in::kManagedAccounts: {
            std::vector<Account> accounts;
            for (auto& id : decode::managed_accounts(r)) {
                Account account;
                account.id = std::move(id);
                accounts.push_back(std::move(account));
            }
            std::optional<Account> current;
            if (!accounts.empty()) current = accounts.front();
            apply(event::Accounts{std::move(current), std::move(accounts)});
            return;
        }
        case in::kCurrentTime: decode::current_time(r); return;
        case in::kPosition: {
            const tws::PositionRow row = decode::position(r);
            if (row.position != 0.0) apply(event::Positions{row.account, {make_ibkr_position(row)}});
            return;
        }
        case in::kAccountSummary: {
            const auto [req_id, row] = decode::account_summary_row(r);
            if (const auto number = parse_tws_amount(row.value)) summary_.insert_or_assign(row.tag, *number);
            summary_metrics_ = metrics_from_summary(summary_);
            apply(event::AccountMetrics{row.account, *summary_metrics_});
            return;
        }
        case in::kPnL: {
            const auto [req_id, pnl] = decode::pnl(r);
            apply(event::AccountMetrics{"", pnl_metrics(pnl, summary_metrics_)});
            return;
        }
        case in::kSymbolSamples: {
            const auto [req_id, samples] = decode::symbol_samples(r);
            for (const auto& sample : samples) make_symbol_suggestion(sample);
            return;
        }
        case in::kContractDetails: {
            const auto [req_id, details] = decode::contract_details(r);
            apply(event::Instruments{{make_ibkr_instrument(details)}});
            return;
        }
        case in::kContractDetailsEnd:
        case in::kExecDetailsEnd:
        case in::kAccountSummaryEnd: decode::end_marker_request_id(r); return;
        default: return;
        }
    }

    const AppState& state() const { return state_; }

private:
    void send_order(Order order) { apply(event::Orders{"", {std::move(order)}}); }
    void apply(BrokerEvent event) { state_.apply_event(std::move(event)); }

    std::map<IbkrOrderKey, tws::OpenOrder> open_orders_;
    std::map<IbkrOrderKey, tws::OrderStatus> statuses_;
    std::map<std::string, double> summary_;
    std::optional<AccountMetrics> summary_metrics_;
    AppState state_;
};

}  // namespace

void tws_messages(std::string_view input) {
    // The socket hands the bytes over in reads of any size; a fixed small one cuts frames everywhere.
    constexpr std::size_t kReadSize = 61;
    wire::FrameBuffer frames;
    Conversions conversions;
    for (std::size_t at = 0; at < input.size(); at += kReadSize) {
        const std::string_view read = input.substr(at, kReadSize);
        frames.append(read.data(), read.size());
        try {
            while (auto payload = frames.pop()) {
                std::vector<std::string> fields = wire::split_fields(replace_invalid_utf8(*payload));
                if (fields.empty()) continue;
                int id = 0;
                try {
                    wire::FieldReader head({fields[0]});
                    id = static_cast<int>(head.read_int());
                } catch (const wire::DecodeError&) {
                    continue;
                }
                fields.erase(fields.begin());
                wire::FieldReader reader(std::move(fields));
                try {
                    conversions.take(id, reader);
                } catch (const wire::DecodeError&) {
                    // dropped, as the client drops it
                } catch (const tws::TwsError&) {
                }
            }
        } catch (const wire::FramingError&) {
            return;  // the client ends the connection: nothing after this point is read
        }
        const std::string snapshot = serialize_app_state(conversions.state());
        require(nlohmann::json::accept(snapshot), "the snapshot is not valid JSON: " + snapshot.substr(0, 300));
    }
}

}  // namespace tallomir::fuzz
