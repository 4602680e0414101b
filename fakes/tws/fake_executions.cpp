// The fake gateway's executions: the day's fills, the answer to reqExecutions (7), and orders that end
// without a word of them.

#include "fake_server.h"

#include <algorithm>
#include <cctype>

namespace tallomir::fake_tws {

using text::field;
using text::to_double;
using text::to_int;

namespace {

// "20250415  19:38:31" and "20250415-19:38:31" alike: the digits, which sort as the times do.
std::string time_digits(const std::string& time) {
    std::string digits;
    for (char c : time) {
        if (std::isdigit(static_cast<unsigned char>(c))) digits.push_back(c);
    }
    return digits;
}

// The execution filter of reqExecutions: `7|3|reqId|clientId|acctCode|time|symbol|secType|exchange|side|`.
// An empty field (or client id 0) filters nothing; the time keeps executions at or after it; the side is
// "BUY" or "SELL", which an execution says as "BOT" or "SLD".
bool matches(const ExecutionSpec& e, const Fields& f) {
    const std::int64_t client_id = to_int(field(f, 3));
    if (client_id != 0 && client_id != e.client_id) return false;
    if (!field(f, 4).empty() && field(f, 4) != e.account) return false;
    if (!field(f, 5).empty() && time_digits(e.time) < time_digits(field(f, 5))) return false;
    if (!field(f, 6).empty() && field(f, 6) != e.symbol) return false;
    if (!field(f, 7).empty() && field(f, 7) != "STK") return false;  // every execution of the fake is a stock's
    if (!field(f, 8).empty() && field(f, 8) != "IEX") return false;
    const std::string side = field(f, 9);
    if (!side.empty() && (side == "BUY" ? "BOT" : side == "SELL" ? "SLD" : side) != e.side) return false;
    return true;
}

}  // namespace

void FakeTws::Impl::answer_executions(Session& s, const Fields& f) {
    const std::int64_t req = to_int(field(f, 2));
    std::vector<KeptExecution> day;
    {
        std::lock_guard lock(mutex);
        day = executions;
    }
    for (auto& kept : day) {
        if (!matches(kept.execution, f)) continue;
        kept.execution.req_id = req;
        s.send(messages::execution(kept.execution));
        s.send(messages::commission(kept.commission));
    }
    s.send({"55", "1", std::to_string(req)});
}

KeptExecution FakeTws::Impl::fill(const BookOrder& order, const std::string& price) {
    KeptExecution kept;
    ExecutionSpec& exec = kept.execution;
    exec.order_id = order.placed.order_id;
    exec.con_id = con_id_of(order.placed.symbol);
    exec.symbol = order.placed.symbol;
    exec.exec_id = "0000e0d5.fake." + std::to_string(order.perm_id);
    exec.account = order.placed.account;
    exec.side = order.placed.action == "BUY" ? "BOT" : "SLD";
    exec.shares = order.placed.quantity;
    exec.price = price;
    exec.perm_id = order.perm_id;
    exec.client_id = order.client_id;
    kept.commission.exec_id = exec.exec_id;
    {
        std::lock_guard lock(mutex);
        executions.push_back(kept);
    }
    apply_fill(order, to_double(order.placed.quantity), to_double(price));
    return kept;
}

void FakeTws::set_executions(std::vector<KeptExecution> kept) {
    std::lock_guard lock(impl_->mutex);
    impl_->executions = std::move(kept);
}

bool FakeTws::cancel_unreported(std::int64_t order_id) {
    std::lock_guard lock(impl_->mutex);
    return impl_->book.erase(order_id) > 0;
}

bool FakeTws::fill_unreported(std::int64_t order_id) {
    BookOrder order;
    std::string price;
    {
        std::lock_guard lock(impl_->mutex);
        const auto resting = impl_->book.find(order_id);
        if (resting == impl_->book.end()) return false;
        order = resting->second;
        impl_->book.erase(resting);
        price = impl_->fill_price;
    }
    impl_->fill(order, price);
    return true;
}

}  // namespace tallomir::fake_tws
