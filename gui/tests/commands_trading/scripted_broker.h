/*
 * Stands in for a Broker in the command tests: each override logs its name and arguments under one
 * mutex, then answers from public fields that the test sets before the command runs. Place,
 * cancel, close, switch_account and subscribe_quotes go through note, which logs the call and then
 * throws as panics or failure say. search_symbol and get_instrument_info have their own scripts.
 * get_positions, get_orders, request_order_history and disconnect only log and return empty
 * values, and broker_name logs nothing. The record accessors hand out copies taken under the lock,
 * so a test can read them while a command may still run on another thread.
 */
#pragma once
// A Broker test double for the command tests: answers from a script set before the command runs, and a
// record of every call with its arguments.

#include "broker.h"
#include "error.h"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tallomir::test {

// Every argument of one place_order call, so that a test can compare a whole call with the
// defaulted field-by-field == instead of only the symbol that arguments() keeps.
struct PlaceOrderCall {
    std::string symbol;
    std::string side;
    std::string order_type;
    double quantity = 0;
    std::optional<double> price;
    std::string tif;
    std::optional<std::string> position_effect;
    std::optional<std::string> instrument_id;

    bool operator==(const PlaceOrderCall&) const = default;
};

class ScriptedBroker : public Broker {
public:
    // ---- the script ----
    std::string answer = "accepted";                // answer text of place, cancel and close
    std::optional<CoreError> failure;               // every operation but search/info fails with it
    bool panics = false;                            // every operation throws a non-CoreError
    std::vector<SymbolSuggestion> suggestions;      // search_symbol's answer
    std::optional<CoreError> search_failure;
    bool search_panics = false;
    std::optional<Instrument> instrument;           // get_instrument_info's answer; none: it fails
    // Thrown as it stands whenever instrument is empty; a test may replace it to check how another
    // error travels.
    CoreError info_failure = CoreError::http("HTTP 404 from /api/instruments/info: {}");

    // ---- the record ----
    std::vector<std::string> calls() const { return locked(calls_); }  // operation names in call order
    // Only place_order adds here, and before it records or throws, so a failing or panicking
    // place_order still shows in orders().
    std::vector<PlaceOrderCall> orders() const { return locked(orders_); }
    std::vector<std::vector<std::string>> arguments() const { return locked(arguments_); }  // per call

    std::string place_order(const std::string& symbol, const std::string& side, const std::string& order_type,
                            double quantity, std::optional<double> price, const std::string& tif,
                            const std::optional<std::string>& position_effect,
                            const std::optional<std::string>& instrument_id) const override {
        {
            std::lock_guard lock(mutex_);
            // This lock is released before note runs, because note reaches record, which takes the
            // same non-recursive mutex; holding it across that call would deadlock.
            orders_.push_back({symbol, side, order_type, quantity, price, tif, position_effect, instrument_id});
        }
        note("place_order", {symbol});
        return answer;
    }
    std::string cancel_order(const std::string& account_id, const std::string& order_chain_id) const override {
        note("cancel_order", {account_id, order_chain_id});
        return answer;
    }
    std::string close_position(const std::string& position_code, const std::string& symbol) const override {
        note("close_position", {position_code, symbol});
        return answer;
    }
    std::vector<SymbolSuggestion> search_symbol(const std::string& query) const override {
        record("search_symbol", {query});
        // search_panics is checked first, so with both scripts set the non-CoreError exception is
        // the one thrown.
        if (search_panics) throw std::runtime_error("search blew up");
        if (search_failure) throw *search_failure;
        return suggestions;
    }
    Instrument get_instrument_info(const std::string& symbol) const override {
        record("get_instrument_info", {symbol});
        if (!instrument) throw info_failure;
        return *instrument;
    }
    void switch_account(const std::string& account_id) const override { note("switch_account", {account_id}); }
    void subscribe_quotes(const std::vector<std::string>& symbols) const override {
        note("subscribe_quotes", symbols);
    }
    event::Positions get_positions() const override {
        record("get_positions", {});
        return {};
    }
    event::Orders get_orders() const override {
        record("get_orders", {});
        return {};
    }
    std::string broker_name() const override { return "scripted"; }
    void request_order_history(std::int64_t, std::int64_t) const override { record("request_order_history", {}); }
    void disconnect() const override { record("disconnect", {}); }

private:
    // Copies the value while holding the lock, so a reader never sees a vector in the middle of a
    // push from another thread.
    template <typename T>
    T locked(const T& value) const {
        std::lock_guard lock(mutex_);
        return value;
    }
    // calls_ and arguments_ grow together under one lock, so entry i of arguments() always belongs
    // to entry i of calls().
    void record(const std::string& name, std::vector<std::string> args) const {
        std::lock_guard lock(mutex_);
        calls_.push_back(name);
        arguments_.push_back(std::move(args));
    }
    // Records the call, then fails or panics as scripted.
    void note(const std::string& name, std::vector<std::string> args) const {
        record(name, std::move(args));
        // A panic outranks a scripted failure, the same order search_symbol uses.
        if (panics) throw std::runtime_error("broker blew up");
        if (failure) throw *failure;
    }

    // mutable because every Broker override is const yet still has to record.
    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls_;
    mutable std::vector<std::vector<std::string>> arguments_;
    mutable std::vector<PlaceOrderCall> orders_;
};

}  // namespace tallomir::test
