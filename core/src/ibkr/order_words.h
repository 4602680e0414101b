#pragma once
// What TWS said of each order besides its statuses: the reason of a refusal, or a notice about an order it
// keeps ("Order TIF was set to DAY based on order preset."). Every record of the order carries it, whether
// it comes from the order updates or from an open-orders answer. Any thread; locked inside.

#include "model/records.h"
#include "tws/types.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace tallomir {

class OrderWords {
public:
    // TWS's latest word on the order; `refusal` when it refuses it.
    void note(tws::OrderId order_id, std::string text, bool refusal);

    // The order as TWS reports it, with TWS's last word on it: the reason of a REJECTED order, the notice of
    // any other. A refused order stays REJECTED with its reason, whatever status TWS sends after the refusal.
    Order applied_to(Order order, tws::OrderId order_id) const;

private:
    mutable std::mutex mutex_;
    std::map<tws::OrderId, std::string> latest_;
    std::set<tws::OrderId> refused_;
};

}  // namespace tallomir
