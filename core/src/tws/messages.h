#pragma once
// Message ids of the TWS API at server version 176. The same number means different things in the two
// directions (9 is reqContractDetails from us and nextValidId from TWS).

namespace tallomir::tws::msg {

// Client to server.
namespace out {
inline constexpr int kPlaceOrder = 3;
inline constexpr int kCancelOrder = 4;
inline constexpr int kReqExecutions = 7;
inline constexpr int kReqContractDetails = 9;
inline constexpr int kReqAllOpenOrders = 16;
inline constexpr int kReqManagedAccts = 17;
inline constexpr int kReqCurrentTime = 49;
inline constexpr int kReqPositions = 61;
inline constexpr int kReqAccountSummary = 62;
inline constexpr int kCancelAccountSummary = 63;
inline constexpr int kCancelPositions = 64;
inline constexpr int kStartApi = 71;
inline constexpr int kReqMatchingSymbols = 81;
inline constexpr int kReqPnL = 92;
inline constexpr int kCancelPnL = 93;
}  // namespace out

// Server to client.
namespace in {
inline constexpr int kOrderStatus = 3;
inline constexpr int kError = 4;
inline constexpr int kOpenOrder = 5;
inline constexpr int kNextValidId = 9;
inline constexpr int kContractDetails = 10;
inline constexpr int kExecDetails = 11;
inline constexpr int kManagedAccounts = 15;
inline constexpr int kCurrentTime = 49;
inline constexpr int kContractDetailsEnd = 52;
inline constexpr int kOpenOrderEnd = 53;
inline constexpr int kExecDetailsEnd = 55;
inline constexpr int kCommissionReport = 59;
inline constexpr int kPosition = 61;
inline constexpr int kPositionEnd = 62;
inline constexpr int kAccountSummary = 63;
inline constexpr int kAccountSummaryEnd = 64;
inline constexpr int kSymbolSamples = 79;
inline constexpr int kPnL = 94;
}  // namespace in

}  // namespace tallomir::tws::msg
