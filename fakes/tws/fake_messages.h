#pragma once
// Server messages of the fake gateway at version 176, built field by field from the scripted specs.

#include "fake_tws.h"

namespace tallomir::fake_tws::messages {

Fields open_order(const OpenOrderSpec& s);
Fields order_status(const OrderStatusSpec& s);
Fields execution(const ExecutionSpec& s);
Fields commission(const CommissionSpec& s);
Fields error(std::int64_t id, int code, const std::string& text, const std::string& json = "");
Fields position(const PositionSpec& s);
Fields summary_row(std::int64_t req_id, const SummaryRow& row);
Fields pnl(std::int64_t req_id, const PnlSpec& s);
Fields symbol_samples(std::int64_t req_id, const std::vector<SymbolSpec>& samples);
Fields contract_details(std::int64_t req_id, const ContractDetailsSpec& s);

// placeOrder as the fake reads it: rows 1, 3, 4, 9, 10, 11, 16-21, 23, 27 of a simple order.
PlacedOrder decode_place_order(const Fields& fields);

}  // namespace tallomir::fake_tws::messages
