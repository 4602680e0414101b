#pragma once
// Decoders of the server messages we read, at server version 176. Each takes the reader positioned just
// after the message id and throws wire::DecodeError when the message does not read.

#include "tws/types.h"
#include "tws/wire.h"

#include <string>
#include <vector>

namespace tallomir::tws::decode {

OpenOrder open_order(wire::FieldReader& r);
OrderStatus order_status(wire::FieldReader& r);
Execution execution(wire::FieldReader& r);
CommissionReport commission_report(wire::FieldReader& r);
Notice notice(wire::FieldReader& r);
PositionRow position(wire::FieldReader& r);
std::pair<RequestId, AccountSummaryRow> account_summary_row(wire::FieldReader& r);
std::pair<RequestId, PnL> pnl(wire::FieldReader& r);
std::pair<RequestId, std::vector<ContractDescription>> symbol_samples(wire::FieldReader& r);
std::pair<RequestId, ContractDetails> contract_details(wire::FieldReader& r);
std::vector<std::string> managed_accounts(wire::FieldReader& r);  // split at ",", empty pieces dropped
std::int64_t next_valid_id(wire::FieldReader& r);
std::int64_t current_time(wire::FieldReader& r);
RequestId end_marker_request_id(wire::FieldReader& r);  // 52, 55, 64: version then request id

}  // namespace tallomir::tws::decode
