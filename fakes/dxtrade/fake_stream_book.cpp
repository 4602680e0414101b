// The fake back end's book and quotes as the stream follows them: the sample book, what the back end's
// actions and the moving quotes change in it, and the frames that report those changes.
#include "fake_order_echo.h"
#include "fake_quotes.h"
#include "fake_stream.h"

#include <chrono>

namespace tallomir::fake {

using json = nlohmann::json;

namespace {

// The time a fill or an order report carries.
std::int64_t wall_clock_ms() {
    // Wall time in milliseconds since the epoch, unlike the steady clock that schedules quote
    // steps.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Every account gets the same two instruments; its own metrics, position and order scale with n,
// its 1-based place in the list. The second account, for example, gets equity 200000, a 200-share
// AAPL position costing 37500, and working order 9002 to sell 50 MSFT at 420.5. live_accounts
// stays empty, so every account counts as paper money.
FakeAccountBook FakeAccountBook::sample(const std::vector<std::string>& accounts) {
    FakeAccountBook book;
    book.instruments = json::array({
        {{"id", 3438}, {"symbol", "AAPL"}, {"description", "Apple Inc."}, {"type", "STOCK"}, {"currency", "USD"},
         {"precision", 2}, {"priceIncrement", 0.01}, {"lotSize", 1.0}, {"additionalFields", {{"VELOCITY_EASY_TO_BORROW", "true"}}}},
        {{"id", 3501}, {"symbol", "MSFT"}, {"description", "Microsoft Corp."}, {"type", "STOCK"}, {"currency", "USD"},
         {"precision", 2}, {"priceIncrement", 0.01}, {"lotSize", 1.0}, {"additionalFields", {{"VELOCITY_EASY_TO_BORROW", "false"}}}},
    });
    int n = 0;
    for (const auto& account : accounts) {
        // A repeated account name overwrites the earlier entries but still advances n.
        ++n;
        book.metrics[account] = {{"equity", 100000.0 * n},       {"availableFunds", 80000.0 * n},
                                 {"stockBuyingPower", 320000.0 * n}, {"openPl", 125.5 * n},
                                 {"dayClosedPl", -42.25 * n},     {"netLiquidation", 100000.0 * n}};
        book.positions[account] = json::array({
            {{"uid", account + "-p1"}, {"accountId", account}, {"positionKey", {{"instrumentId", 3438}, {"positionCode", "P-AAPL-" + std::to_string(n)}}},
             {"quantity", 100.0 * n}, {"costBasis", 187.5}, {"cost", 18750.0 * n}, {"time", 1765700000000}},
        });
        book.orders[account] = json::array({
            {{"orderId", 9000 + n}, {"orderChainId", 9000 + n}, {"version", 1}, {"type", "LIMIT"}, {"status", "WORKING"},
             {"finalStatus", false}, {"quantity", -50.0}, {"limitPrice", 420.5}, {"timeInForce", "DAY"},
             {"instruments", {{"MSFT", {{"id", 3501}}}}}, {"createdTime", 1765700100000}},
        });
    }
    return book;
}

FakeAccountBook FakeStream::book() const {
    std::lock_guard lock(mutex_);
    return book_;
}

void FakeStream::set_book(FakeAccountBook book) {
    std::lock_guard lock(mutex_);
    book_ = std::move(book);
}

// Goes through move_quotes, so with the order echo on, pending actions apply first and orders the
// new quote reaches may fill.
void FakeStream::set_quote(const std::string& symbol, FakeQuote quote) {
    move_quotes([&](FakeQuotes& quotes) { quotes[symbol] = quote; });
}

FakeQuotes FakeStream::quotes() const {
    std::lock_guard lock(mutex_);
    return quotes_;
}

void FakeStream::walk_quotes() {
    {
        std::lock_guard lock(mutex_);
        // The lock is released before move_quotes, which locks mutex_ itself.
        if (quote_period_.count() <= 0) return;
        const auto now = std::chrono::steady_clock::now();
        // With a positive period, the first call only schedules a step one period ahead.
        if (next_quote_step_ == std::chrono::steady_clock::time_point{}) next_quote_step_ = now + quote_period_;
        if (now < next_quote_step_) return;
        // This advances from the schedule, not from now, so after a long gap each later call takes
        // a step until the schedule catches up.
        next_quote_step_ += quote_period_;
    }
    // quote_steps_ is incremented inside the move, which move_quotes runs under mutex_.
    move_quotes([this](FakeQuotes& quotes) { step_sample_quotes(quotes, quote_steps_++); });
}

void FakeStream::move_quotes(const std::function<void(FakeQuotes&)>& move) {
    bool echo = false;
    {
        std::lock_guard lock(mutex_);
        // This is read and then unlocked because apply_actions takes mutex_ itself.
        echo = order_echo_;
    }
    // An order taken before the move meets the quote it was placed at first.
    if (echo) apply_actions();
    const std::int64_t now_ms = wall_clock_ms();
    std::lock_guard lock(mutex_);
    move(quotes_);
    ++quote_changes_;
    // order_echo_ is read again under this lock, since it may have changed since the read above.
    if (!order_echo_) return;
    const std::vector<std::string> envelopes = fill_reached_orders(book_, quotes_, now_ms);
    // Only moves that filled something add a report.
    if (!envelopes.empty()) reports_.push_back(stream_frame(envelopes));
}

// The actions are fetched without the lock, so another session may apply some in between. If first
// was 3 and another session has since raised applied_ to 5, the loop starts at i = 2, so each
// action is applied once.
void FakeStream::apply_actions() {
    std::size_t first = 0;
    {
        std::lock_guard lock(mutex_);
        first = applied_;
    }
    const std::vector<BackEndAction> actions = server_.actions_since(first);
    const std::int64_t now_ms = wall_clock_ms();
    std::lock_guard lock(mutex_);
    for (std::size_t i = applied_ - first; i < actions.size(); ++i, ++applied_) {
        const std::vector<std::string> envelopes = apply_action(book_, actions[i], quotes_, now_ms);
        // An action that reports nothing still adds an entry ("" that report_changes skips).
        reports_.push_back(envelopes.empty() ? std::string() : stream_frame(envelopes));
    }
}

bool FakeStream::report_changes(StreamSession& session, std::size_t& quotes_sent, std::size_t* reported) {
    std::vector<std::string> frames;
    {
        // Taken together, so that the quote that filled an order goes out before the fill's report.
        std::lock_guard lock(mutex_);
        // Only the latest quotes go out, so several moves since the last send collapse into one
        // frame, stamped with a fixed base plus 1000 per change.
        if (quotes_sent != quote_changes_) {
            quotes_sent = quote_changes_;
            frames.push_back(quote_frame(quotes_, 1765700000000 + static_cast<std::int64_t>(quote_changes_) * 1000));
        }
        // With reported null, only quotes are sent.
        for (; reported && *reported < reports_.size(); ++*reported)
            if (!reports_[*reported].empty()) frames.push_back(reports_[*reported]);
    }
    // Frames are sent outside the lock; the counters have already advanced, so frames after a
    // failed send are not retried.
    for (const std::string& frame : frames)
        if (!session.send_text(frame)) return false;
    return true;
}

}  // namespace tallomir::fake
