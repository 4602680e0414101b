#pragma once
// The TWS account summary of one account as the system's AccountMetrics.

#include "model/records.h"
#include "tws/client.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tallomir {

// The 30 tags asked for, joined by "," in their fixed order.
extern const char* const kIbkrSummaryTags;

// Summary values by tag -> metrics; tags that fill no field are kept but ignored.
AccountMetrics metrics_from_summary(const std::map<std::string, double>& values);

// Reads the summary of group "All" and keeps the numeric rows of `account_id` (the last row of a tag
// wins). Nothing when no such row came or the request could not be made; never throws. An answer that
// breaks off (lost connection, TWS error, the deadline) gives what was read until then. `deadline` bounds
// the wait for the request's turn and for the answer (default: the client's request deadline);
// `answered`, when given, tells whether TWS said anything at all to the request.
std::optional<AccountMetrics> fetch_account_summary(const std::shared_ptr<tws::Client>& client,
                                                    const std::string& account_id,
                                                    std::optional<tws::Deadline> deadline = std::nullopt,
                                                    bool* answered = nullptr);

}  // namespace tallomir
