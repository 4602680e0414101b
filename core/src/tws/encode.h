#pragma once
// Encoders of the requests we send, each giving one whole frame (length prefix included).
// Text fields are checked by wire::MessageWriter: anything outside printable ASCII throws TwsError.

#include "tws/types.h"

#include <cstdint>
#include <string>

namespace tallomir::tws::encode {

// "API\0", then the length-prefixed version range "v100..176" (not NUL-terminated).
std::string hello();
std::string start_api(std::int32_t client_id);
std::string req_managed_accounts();
std::string req_current_time();
std::string req_account_summary(RequestId req_id, const std::string& group, const std::string& tags);
std::string cancel_account_summary(RequestId req_id);
std::string req_positions();
std::string cancel_positions();
std::string req_all_open_orders();
std::string req_executions(RequestId req_id, const ExecutionFilter& filter);
std::string req_pnl(RequestId req_id, const std::string& account, const std::string& model_code);
std::string cancel_pnl(RequestId req_id);
std::string place_order(OrderId order_id, const Contract& contract, const Order& order);
std::string cancel_order(OrderId order_id);
std::string req_matching_symbols(RequestId req_id, const std::string& pattern);
std::string req_contract_details(RequestId req_id, const Contract& contract);

}  // namespace tallomir::tws::encode
