/*
 * Opens a TWS connection with a client id that changes on every attempt, chooses the account,
 * applies the live-account guard, then reads positions, open orders and the account summary into
 * an initial AppState snapshot before starting the P&L feed and the order event stream. The
 * order-update subscription is opened before the lists are read, the three reads share one
 * deadline, and any failure after the connection exists closes it before the error propagates.
 * Failures become CoreError::config, except the guard's own error; the result hands the snapshot,
 * an IbkrClient and an IbkrEventStream to the caller, the last two given one shutdown flag.
 */
#include "ibkr/connect.h"

#include "diag.h"
#include "error.h"
#include "ibkr/account_summary.h"
#include "ibkr/event_stream.h"
#include "ibkr/ibkr_client.h"
#include "ibkr/positions_orders.h"

#include <algorithm>
#include <future>
#include <fmt/format.h>

namespace tallomir {

// fetch_add on this process-wide atomic gives concurrent calls distinct values.
std::atomic<std::uint32_t> CONNECT_ATTEMPTS{0};

namespace {

constexpr const char* kLongHint =
    " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). "
    "Check that TWS is running and API connections are enabled.";
constexpr const char* kShortHint = " \u2014 is TWS/Gateway running and accepting API connections?";

// The base plus the attempt count, wrapping at the ends of the 32-bit range rather than overflowing.
std::int32_t client_id_for(std::int32_t base, std::uint32_t attempt) {
    // Unsigned addition wraps modulo 2^32 and the cast maps the sum back onto the signed range,
    // e.g. base 2147483647 with attempt 1 gives -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(base) + attempt);
}

}  // namespace

std::string connect_error_hint(std::string_view error_text, std::optional<tws::TwsError::Kind> kind) {
    const auto contains = [&](std::string_view part) { return error_text.find(part) != std::string_view::npos; };
    // Text matches are tried before the kind, so a text containing "connection reset" gets the
    // long hint even when the kind is Connect; text matching nothing with no kind gets an empty
    // hint.
    if (contains("fill whole buffer") || contains("connection reset")) return kLongHint;
    if (contains("Connection refused") || contains("No connection")) return kShortHint;
    if (kind == tws::TwsError::Kind::Handshake) return kLongHint;
    if (kind == tws::TwsError::Kind::Connect) return kShortHint;
    return "";
}

BrokerConnection connect_ibkr(const Config& config, const IbkrTimings& timings) {
    const std::string address = config.broker.gateway_address.value_or(kDefaultGatewayAddress);
    const std::int32_t base = config.broker.client_id.value_or(kDefaultClientIdBase);
    // fetch_add returns the value before the increment, so the first call uses the base itself
    // (2001 by default), the next 2002.
    const std::int32_t client_id = client_id_for(base, CONNECT_ATTEMPTS.fetch_add(1));

    diag_line("[ibkr] connecting to {} with client_id={}", address, client_id);
    std::shared_ptr<tws::Client> client;
    try {
        client = tws::Client::connect(address, client_id, timings.tws);
    } catch (const tws::TwsError& error) {
        throw CoreError::config(fmt::format("Failed to connect to TWS/Gateway at {} (client_id={}): {}{}", address,
                                            client_id, error.what(), connect_error_hint(error.what(), error.kind())));
    }
    diag_line("[ibkr] connected successfully (server_version={})", client->server_version());

    // From here on a failure closes the connection before it leaves; nothing partial is returned.
    try {
        // One wait for everything asked below: a TWS that has gone silent costs this much, not a full
        // request deadline per list.
        const tws::Deadline answers_deadline = std::chrono::steady_clock::now() + timings.connect_answers;
        std::vector<std::string> managed;
        try {
            managed = client->managed_accounts(answers_deadline);
        } catch (const tws::TwsError& error) {
            throw CoreError::config(fmt::format("Failed to get managed accounts: {}", error.what()));
        }
        if (managed.empty()) throw CoreError::config("No managed accounts returned by TWS");

        const auto& wanted = config.account.id;
        const bool wanted_is_managed = wanted && std::find(managed.begin(), managed.end(), *wanted) != managed.end();
        // A configured id that TWS does not manage is replaced by the first managed account.
        const std::string chosen = wanted_is_managed ? *wanted : managed.front();

        std::vector<Account> available;
        for (const auto& id : managed) available.push_back(make_ibkr_account(id));
        AppState snapshot;
        // Applying the Accounts event to a fresh snapshot fills current_account, which the guard
        // below reads.
        snapshot.apply_event(BrokerEvent{event::Accounts{make_ibkr_account(chosen), available}});

        // Compared with true so that an unknown flag (nullopt) counts as live and is refused
        // unless allow_live is set.
        if (!config.account.allow_live && snapshot.current_account->paper_money != true) {
            throw CoreError::live_account_guard(chosen, snapshot.current_account->paper_money);
        }

        // Opened before the lists are read, so that no order report falls between the open-orders answer
        // and the stream. It sends nothing to TWS.
        tws::Subscription<tws::OrderUpdate> order_updates;
        try {
            order_updates = client->order_updates();
        } catch (const tws::TwsError& error) {
            throw CoreError::config(fmt::format("Failed to start order update stream: {}", error.what()));
        }

        // The three lists are asked for at once and read within the one wait. A list that cannot be had is
        // left out of the snapshot (the fetcher has said why); when none came at all, TWS is not answering.
        auto positions = std::async(std::launch::async, [&] { return fetch_ibkr_positions(client, chosen, answers_deadline); });
        auto orders = std::async(std::launch::async, [&] { return fetch_ibkr_open_orders(client, answers_deadline); });
        bool summary_answered = false;
        // Runs on this thread while positions and orders run on their own, so all three wait on
        // TWS at once.
        const auto metrics = fetch_account_summary(client, chosen, answers_deadline, &summary_answered);
        bool any_answered = summary_answered;
        // Only a returned list, even an empty one, counts as an answer; a list that throws leaves
        // any_answered as it was, and an empty list adds no event to the snapshot.
        try {
            auto list = positions.get();
            any_answered = true;
            if (!list.positions.empty()) snapshot.apply_event(BrokerEvent{std::move(list)});
        } catch (const CoreError&) {
        }
        try {
            auto list = orders.get();
            any_answered = true;
            if (!list.orders.empty()) snapshot.apply_event(BrokerEvent{event::Orders{chosen, std::move(list.orders)}});
        } catch (const CoreError&) {
        }
        if (metrics) snapshot.apply_event(BrokerEvent{event::AccountMetrics{chosen, *metrics}});
        // Checked before the silence test so that a dropped connection is reported as such rather
        // than as TWS not answering.
        if (!client->is_connected()) {
            throw CoreError::config(fmt::format("TWS did not answer: the connection to TWS/Gateway at {} ended while "
                                                "the account was read",
                                                address));
        }
        if (!any_answered) {
            throw CoreError::config(fmt::format("TWS did not answer the positions, open-orders or account-summary "
                                                "request within {} ms (TWS/Gateway at {} may be busy or stalled)",
                                                timings.connect_answers.count(), address));
        }

        tws::Subscription<tws::PnL> pnl;
        try {
            pnl = client->pnl(chosen, "");
        } catch (const tws::TwsError& error) {
            throw CoreError::config(fmt::format("Failed to start P&L stream: {}", error.what()));
        }

        auto shutdown = std::make_shared<std::atomic<bool>>(false);
        auto broker = std::make_shared<IbkrClient>(shutdown, client, chosen, managed, timings);
        broker->pnl_feed().open(std::move(pnl), chosen);
        auto stream = std::make_unique<IbkrEventStream>(std::move(order_updates), broker, shutdown);
        return BrokerConnection{std::move(snapshot), std::move(broker), std::move(stream)};
    } catch (...) {
        // Closes the TWS connection on any exception, the guard's included, and rethrows it
        // unchanged so the caller sees the original error.
        client->close();
        throw;
    }
}

}  // namespace tallomir
