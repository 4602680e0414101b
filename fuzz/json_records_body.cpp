// The JSON record readers on outside text (REST answers and stream bodies): a value either reads or
// gives a CoreError, and what the writers make of a record read is valid JSON that reads back to the
// same written form.

#include "fuzz_bodies.h"

#include "error.h"
#include "model/records.h"
#include "util/json_parse.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace tallomir::fuzz {

namespace {

using nlohmann::json;

// Reads `value` with `read` and, when it reads, checks the written form. `Read` returns the record or an
// optional of it; `Write` appends one record's JSON.
template <typename Record>
void check_record(const char* what, const json& value, const std::function<Record(const json&)>& read,
                  const std::function<std::string(const Record&)>& write) {
    Record record;
    try {
        record = read(value);
    } catch (const CoreError&) {
        return;
    }
    const std::string written = write(record);
    require(json::accept(written), std::string(what) + " writes invalid JSON: " + written.substr(0, 300));
    Record again;
    try {
        again = read(json::parse(written));
    } catch (const CoreError& e) {
        throw Finding(std::string(what) + " does not read its own written form: " + e.detail() + "\n" + written);
    }
    require(write(again) == written, std::string(what) + " reads its written form as another record: " + written);
}

std::string write_orders(const std::vector<Order>& orders) {
    std::string out = "[";
    for (const Order& order : orders) {
        if (out.size() > 1) out += ',';
        serialize_order(order, out);
    }
    return out + "]";
}

std::string write_metrics(const std::optional<AccountMetrics>& metrics) {
    return metrics ? serialize_account_metrics(*metrics) : "null";
}

}  // namespace

void json_records(std::string_view input) {
    try {
        read_instrument_text(input);
    } catch (const CoreError&) {
    }

    json value;
    try {
        value = parse_outside_json(input);  // as REST answers are read
    } catch (const JsonTextError&) {
        return;
    }
    check_record<std::vector<Order>>("Order", value, read_order, write_orders);
    check_record<Position>("Position", value, read_position,
                           [](const Position& p) { return serialize_position(p); });
    check_record<Instrument>("Instrument", value, read_instrument,
                             [](const Instrument& i) { return serialize_instrument(i); });
    check_record<std::optional<AccountMetrics>>("AccountMetrics", value, read_account_metrics, write_metrics);
}

}  // namespace tallomir::fuzz
