// A trader clicks AAPL's Close again and again without moving the mouse, as people do when nothing seems to
// happen, or with the hand moving it a pixel or a few between the clicks, or double-clicks it. The close fills,
// AAPL's row leaves, TSLA's moves up under the pointer: its Close must take none of those clicks, though WebKit
// tells the page that the pointer is over TSLA's row (at the next press), and a double-click's second click must
// act on no other row than its first. Moved away and back onto TSLA's Close, the pointer closes TSLA. The same
// for the orders list, where a new order arrives on top of the one the pointer is on.
//
// The program's own parts run inside the test process with the fake TWS gateway's paper account (a market order
// fills at once and moves the position), so the page can be asked where the buttons are; the pointer and its
// clicks go through the X server's XTEST extension, as a person's hand would.

#include "eventually.h"
#include "fake_tws.h"
#include "paper_account.h"
#include "placed_orders.h"
#include "shell/main_thread.h"
#include "window_test_support.h"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool...) that gtest's own names would collide with.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Named, not anonymous: the window tests build as one unity source, where another file's helpers of the same
// names would clash.
namespace still_pointer_window {

using namespace std::chrono_literals;
using nlohmann::json;
using tallomir::test::ask_page;
using tallomir::test::eventually;
using tallomir::test::Placed;
using tallomir::test::placed_orders;

// A hand's small moves from where a row came under the pointer: up to GTK's double-click distance (5 px) on
// either axis.
const std::vector<std::pair<int, int>> kSmallMoves = {{1, 0},  {0, 1}, {-2, 0}, {0, -3},
                                                       {4, 2}, {5, 0}, {0, 5},  {-5, -5}};
// Where a double-click's second press lies from its first: closer than 5 px, or WebKit counts two clicks.
const std::vector<std::pair<int, int>> kDrifts = {{1, 0}, {0, 2}, {-3, 0}, {4, 4}};

constexpr const char* kNothingSent = "Nothing was sent: the list moved under the pointer";

struct Point {
    int x = 0, y = 0;
    Point moved(int dx, int dy) const { return {x + dx, y + dy}; }
};

Point point_of(const json& place) { return {place.at("x").get<int>(), place.at("y").get<int>()}; }

// The mouse, at places of the page, as a person's hand works it.
class Hand {
public:
    Hand(Display* display, tallomir::shell::AppHandle app) : display_(display), app_(std::move(app)) {}

    void move(Point to) {
        if (!page_) page_ = tallomir::test::window_place(app_);
        XTestFakeMotionEvent(display_, -1, page_->x + to.x, page_->y + to.y, CurrentTime);
        XFlush(display_);
    }

    // A press and release where the pointer rests, held as long as a person holds it.
    void click() {
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XFlush(display_);
        std::this_thread::sleep_for(80ms);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XFlush(display_);
        ++clicks_;
    }

    int clicks() const { return clicks_; }

private:
    Display* display_;
    tallomir::shell::AppHandle app_;
    std::optional<tallomir::test::WindowPlace> page_;
    int clicks_ = 0;
};

// Connects, waits for the rows `first_cells` of the table body `body` with a button each, notes every press's
// place in its run of clicks (its detail) and the pointer's last move in the page, and gives the centre of the
// first button and of the table's header.
std::string connect_and_find(const std::string& body, const std::string& first_cells) {
    return std::string(tallomir::test::kConnectFromThePage) + R"JS(
  const body = document.getElementById(')JS" + body + R"JS(');
  const rows = () => [...body.querySelectorAll('tr')].map((r) => r.cells[0]?.textContent);
  await until('the rows', () => rows().join() === ')JS" + first_cells + R"JS(' &&
    body.querySelectorAll('button').length === body.rows.length, 30000);
  window.__pressDetails = [];
  document.addEventListener('mousedown', (e) => window.__pressDetails.push(e.detail), true);
  document.addEventListener('mousemove', (e) => { window.__lastMove = { x: e.clientX, y: e.clientY }; }, true);
  const centre = (box) => ({ x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) });
  return { button: centre(body.querySelector('button').getBoundingClientRect()),
           header: centre(body.closest('table').tHead.rows[0].cells[0].getBoundingClientRect()) };
)JS";
}

// The row under the page point (its first cell), the status line and the details of the presses the page saw.
std::string look_at(Point spot) {
    return "const row = document.elementFromPoint(" + std::to_string(spot.x) + ", " + std::to_string(spot.y) +
           ")?.closest('tr');\n"
           "return { under: row && row.cells[0] ? row.cells[0].textContent : '',\n"
           "         status: document.getElementById('ob-status').textContent, details: window.__pressDetails };";
}

// Waits until the page has seen the presses of all the hand's clicks; gives what it then shows.
json after_the_clicks(const tallomir::shell::AppHandle& app, const Hand& hand, Point spot) {
    json seen;
    const bool all = eventually(
        [&] {
            seen = ask_page(app, look_at(spot));
            return static_cast<int>(seen["details"].size()) >= hand.clicks();
        },
        20s);
    if (!all) throw std::runtime_error("the page never saw the presses: " + seen.dump());
    return seen;
}

// Waits until `what` is under the page point `spot` (and the status line, when given, reads `status`).
void wait_under(const tallomir::shell::AppHandle& app, Point spot, const std::string& what,
                const std::string& status = "") {
    json seen;
    if (!eventually(
            [&] {
                seen = ask_page(app, look_at(spot));
                return seen["under"] == what && (status.empty() || seen["status"] == status);
            },
            30s)) {
        throw std::runtime_error("never " + what + " under the pointer: " + seen.dump());
    }
}

// A click after each of a hand's small moves from `spot`; gives what the page then shows.
json clicks_after_small_moves(const tallomir::shell::AppHandle& app, Hand& hand, Point spot) {
    for (const auto& [dx, dy] : kSmallMoves) {
        hand.move(spot.moved(dx, dy));
        hand.click();
    }
    return after_the_clicks(app, hand, spot);
}

// Away from the row at `spot` and back onto it. The page sees the pointer away before it comes back, as it does a
// hand's: WebKit passes on only the last of the moves that come before it is ready for the next.
void away_and_back(const tallomir::shell::AppHandle& app, Hand& hand, Point spot) {
    const Point away = spot.moved(0, -60);
    hand.move(away);
    json seen;
    if (!eventually(
            [&] {
                seen = ask_page(app, "return window.__lastMove ?? null;");
                return seen == json{{"x", away.x}, {"y", away.y}};
            },
            20s)) {
        throw std::runtime_error("the page never saw the pointer away: " + seen.dump());
    }
    hand.move(spot);
}

// GTK's longest wait between the two presses of a double-click (main thread only, so asked from there). A
// double-click here waits for a row to move between its clicks, which a busy machine may take seconds for.
void set_double_click_time(int ms) {
    std::promise<void> done;
    tallomir::shell::post_to_main([&] {
        g_object_set(gtk_settings_get_default(), "gtk-double-click-time", ms, nullptr);
        done.set_value();
    });
    done.get_future().wait();
}

// The order ids of the cancels the gateway received, in order.
std::vector<std::string> cancelled_ids(const tallomir::fake_tws::FakeTws& fake) {
    constexpr int kCancelOrder = 4;
    std::vector<std::string> ids;
    for (const auto& cancel : fake.received_with_id(kCancelOrder)) ids.push_back(cancel.fields.at(2));
    return ids;
}

// Runs the program's parts against `fake` and the X display, with `drive` on a thread of its own once the page
// is up.
tallomir::test::DrivenRun run_with_hand(const tallomir::fake_tws::FakeTws& fake,
                                        const std::function<void(const tallomir::shell::AppHandle&, Hand&)>& drive) {
    Display* display = XOpenDisplay(nullptr);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (display == nullptr || !XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        if (display != nullptr) XCloseDisplay(display);
        return {.in_time = true, .failure = "no X display with the XTEST extension"};
    }
    const tallomir::test::PrivateSettingsFolder settings;  // for the order log
    tallomir::Config config;
    config.broker.broker_type = tallomir::BrokerType::Ibkr;
    config.broker.gateway_address = "127.0.0.1:" + std::to_string(fake.port());
    config.broker.client_id = 7;
    const auto run = tallomir::test::run_driven(config, std::make_shared<tallomir::InMemorySecretStore>(), 150,
                                                [&](const tallomir::shell::AppHandle& app) {
                                                    Hand hand(display, app);
                                                    drive(app, hand);
                                                });
    XCloseDisplay(display);
    return run;
}

// Aims at the row under `spot`, coming from a press on the table's header (far off, it also ends the run of
// clicks before), and double-clicks its button: `between` runs between the two clicks, and the second press
// lies `drift` off the first. Gives what the page then shows.
json double_click(const tallomir::shell::AppHandle& app, Hand& hand, Point spot, Point header,
                  std::pair<int, int> drift, const std::function<void()>& between) {
    hand.move(header);
    hand.click();
    hand.move(spot);
    hand.click();
    between();
    hand.move(spot.moved(drift.first, drift.second));
    hand.click();
    return after_the_clicks(app, hand, spot);
}

// The last two presses the page saw were one double-click's.
void expect_double_click(const json& seen) {
    const auto& details = seen["details"];
    ASSERT_GE(details.size(), 2u) << seen.dump();
    EXPECT_EQ(details[details.size() - 2], 1) << "the first click of the double-click";
    EXPECT_EQ(details.back(), 2) << "WebKit took the second press for a double-click's";
}

// Positions of the first account, each closed in turn by the test: the rows below move up under the pointer.
const std::vector<std::string> kHeld = {"AAPL", "TSLA", "MSFT", "NVDA", "AMZN", "META", "GOOG"};

void hold_positions(tallomir::fake_tws::FakeTws& fake) {
    std::vector<tallomir::fake_tws::PositionSpec> rows;
    std::int64_t con_id = 1000;
    for (const auto& symbol : kHeld) {
        fake.set_contract_details(symbol, {{.symbol = symbol, .con_id = ++con_id, .long_name = symbol + " INC"}});
        rows.push_back({.account = "DU111111", .con_id = con_id, .symbol = symbol,
                        .position = symbol == "TSLA" ? "-20" : "100", .avg_cost = "180.25"});
    }
    fake.set_positions(rows);
}

TEST(StillPointerWindow, PositionsTakeNoClickOnARowThatMovedUnderThePointerStillOrNudgedOrDoubleClicked) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "run this test under xvfb-run";
    tallomir::fake_tws::FakeTws fake;
    tallomir::fake_tws::script_paper_account(fake);
    hold_positions(fake);

    std::vector<Placed> after_still_and_nudged, after_away_and_back;
    json seen_after_still_and_nudged;
    int clicks_on_tsla = 0;
    std::vector<json> double_clicks;  // what the page showed after each double-click
    std::vector<std::vector<Placed>> placed_after_double_clicks;
    const auto run = run_with_hand(fake, [&](const tallomir::shell::AppHandle& app, Hand& hand) {
        std::string cells;
        for (const auto& symbol : kHeld) cells += (cells.empty() ? "" : ",") + symbol;
        const json found = ask_page(app, connect_and_find("positions-body", cells));
        const Point spot = point_of(found["button"]), header = point_of(found["header"]);
        hand.move(spot);
        // Clicks half a second apart, the pointer never moved, until TSLA's row has stood under it for a few of
        // them (or a second order went out); then a click after each of a hand's small moves.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (clicks_on_tsla < 3 && fake.placed_orders().size() < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(500ms);
            const bool tsla_under = ask_page(app, look_at(spot))["under"] == "TSLA";
            hand.click();
            if (tsla_under) ++clicks_on_tsla;
        }
        seen_after_still_and_nudged = clicks_after_small_moves(app, hand, spot);
        fake.wait_for_placed_order(1s, 2);  // what a click that acted would have sent has time to arrive
        after_still_and_nudged = placed_orders(fake);

        // Moved away and back onto TSLA's Close, the pointer closes TSLA.
        away_and_back(app, hand, spot);
        hand.click();
        eventually([&] { return fake.placed_orders().size() >= 2; }, 20s);
        after_away_and_back = placed_orders(fake);

        // Double-clicks, the pointer aimed at the top row each time: its close fills and the row leaves before
        // the second press, which lands on the row that moved up.
        set_double_click_time(60'000);
        for (std::size_t i = 0; i < kDrifts.size(); ++i) {
            const std::string& aimed = kHeld.at(2 + i);
            const std::string& next = kHeld.at(3 + i);
            wait_under(app, spot, aimed);
            double_clicks.push_back(double_click(app, hand, spot, header, kDrifts[i],
                                                 [&] { wait_under(app, spot, next, "Close order sent: " + aimed); }));
            fake.wait_for_placed_order(1s, 4 + i);
            placed_after_double_clicks.push_back(placed_orders(fake));
        }
    });

    ASSERT_TRUE(run.in_time) << "the test never finished";
    EXPECT_EQ(run.failure, "");  // what was seen before it went wrong follows
    const auto close_of = [](const std::string& symbol) {
        return symbol == "TSLA" ? Placed{"BUY", "20", symbol} : Placed{"SELL", "100", symbol};
    };
    ASSERT_EQ(after_still_and_nudged, std::vector<Placed>{close_of("AAPL")})
        << "the still or nudged pointer closed what it never aimed at";
    ASSERT_EQ(clicks_on_tsla, 3) << "AAPL's row never left the list";
    EXPECT_EQ(seen_after_still_and_nudged["status"].get<std::string>().rfind(kNothingSent, 0), 0u)
        << seen_after_still_and_nudged.dump();
    ASSERT_EQ(after_away_and_back, (std::vector<Placed>{close_of("AAPL"), close_of("TSLA")}));

    ASSERT_EQ(double_clicks.size(), kDrifts.size());
    std::vector<Placed> expected = after_away_and_back;
    for (std::size_t i = 0; i < kDrifts.size(); ++i) {
        SCOPED_TRACE("the double-click on " + kHeld.at(2 + i) + ", its second press " +
                     std::to_string(kDrifts[i].first) + ", " + std::to_string(kDrifts[i].second) + " px off");
        const json& seen = double_clicks[i];
        expect_double_click(seen);
        expected.push_back(close_of(kHeld.at(2 + i)));
        EXPECT_EQ(placed_after_double_clicks[i], expected) << "the second click closed " << kHeld.at(3 + i);
        EXPECT_EQ(seen["under"], kHeld.at(3 + i));
        EXPECT_EQ(seen["status"], "Close order sent: " + kHeld.at(2 + i)) << "the status line still tells the close";
    }
}

// A working order of the first account, untimed as TWS gives them: each new one is the top row.
tallomir::fake_tws::OpenOrderSpec working_order(std::int64_t id, const std::string& symbol) {
    return {.order_id = id, .symbol = symbol, .action = "BUY", .quantity = "10", .order_type = "LMT",
            .lmt_price = "100.0", .account = "DU111111", .perm_id = 7000 + id, .status = "Submitted"};
}

TEST(StillPointerWindow, OrdersTakeNoCancelOnANewOrderOnTopStillOrNudgedOrDoubleClicked) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "run this test under xvfb-run";
    tallomir::fake_tws::FakeTws fake;
    tallomir::fake_tws::script_paper_account(fake);
    fake.set_open_orders({{.open_order = working_order(100, "MSFT")},
                          {.status = tallomir::fake_tws::OrderStatusSpec{.order_id = 100, .perm_id = 7100}}});
    fake.set_cancel_reaction(tallomir::fake_tws::CancelReaction::Cancel);

    // Orders that arrive on top in turn; the pointer rests on the top row's Cancel.
    const std::vector<std::pair<std::int64_t, std::string>> arriving = {
        {101, "AAPL"}, {102, "IBM"}, {103, "AMD"}, {104, "INTC"}, {105, "ORCL"}, {106, "CSCO"}};
    std::vector<std::string> after_still_and_nudged, after_away_and_back;
    json seen_after_still_and_nudged;
    std::vector<json> double_clicks;
    std::vector<std::vector<std::string>> cancels_after_double_clicks;
    const auto run = run_with_hand(fake, [&](const tallomir::shell::AppHandle& app, Hand& hand) {
        const json found = ask_page(app, connect_and_find("orders-body", "MSFT"));
        const Point spot = point_of(found["button"]), header = point_of(found["header"]);
        hand.move(spot);
        hand.click();
        eventually([&] { return !cancelled_ids(fake).empty(); }, 20s);

        // A newer order arrives on top, under the pointer: clicks in place, then after small moves.
        fake.push_open_order(working_order(arriving[0].first, arriving[0].second));
        wait_under(app, spot, arriving[0].second);
        for (int click = 0; click < 2; ++click) {
            std::this_thread::sleep_for(500ms);
            hand.click();
        }
        seen_after_still_and_nudged = clicks_after_small_moves(app, hand, spot);
        fake.wait_for(4, 1s, 2);  // what a click that acted would have sent has time to arrive
        after_still_and_nudged = cancelled_ids(fake);

        away_and_back(app, hand, spot);
        hand.click();
        eventually([&] { return cancelled_ids(fake).size() >= 2; }, 20s);
        after_away_and_back = cancelled_ids(fake);

        // Double-clicks on the top order's Cancel; a new order arrives on top between their clicks.
        fake.push_open_order(working_order(arriving[1].first, arriving[1].second));
        set_double_click_time(60'000);
        for (std::size_t i = 0; i < kDrifts.size(); ++i) {
            wait_under(app, spot, arriving.at(1 + i).second);
            double_clicks.push_back(double_click(app, hand, spot, header, kDrifts[i], [&] {
                eventually([&] { return cancelled_ids(fake).size() >= 3 + i; }, 20s);
                fake.push_open_order(working_order(arriving.at(2 + i).first, arriving.at(2 + i).second));
                wait_under(app, spot, arriving.at(2 + i).second);
            }));
            fake.wait_for(4, 1s, 4 + i);
            cancels_after_double_clicks.push_back(cancelled_ids(fake));
        }
    });

    ASSERT_TRUE(run.in_time) << "the test never finished";
    EXPECT_EQ(run.failure, "");  // what was seen before it went wrong follows
    ASSERT_EQ(after_still_and_nudged, std::vector<std::string>{"100"}) << "the new order on top was cancelled";
    EXPECT_EQ(seen_after_still_and_nudged["status"].get<std::string>().rfind(kNothingSent, 0), 0u)
        << seen_after_still_and_nudged.dump();
    ASSERT_EQ(after_away_and_back, (std::vector<std::string>{"100", "101"}));

    ASSERT_EQ(double_clicks.size(), kDrifts.size());
    std::vector<std::string> expected = after_away_and_back;
    for (std::size_t i = 0; i < kDrifts.size(); ++i) {
        SCOPED_TRACE("the double-click on " + arriving.at(1 + i).second + ", its second press " +
                     std::to_string(kDrifts[i].first) + ", " + std::to_string(kDrifts[i].second) + " px off");
        expect_double_click(double_clicks[i]);
        expected.push_back(std::to_string(arriving.at(1 + i).first));
        EXPECT_EQ(cancels_after_double_clicks[i], expected) << "the second click cancelled the new order";
        EXPECT_EQ(double_clicks[i]["under"], arriving.at(2 + i).second);
        EXPECT_EQ(double_clicks[i]["status"].get<std::string>().find(kNothingSent), std::string::npos)
            << "a cancel that went must not read as nothing sent";
    }
}

}  // namespace still_pointer_window
