// A trader clicks AAPL's Close again and again without moving the mouse, as people do when nothing seems to
// happen. The close fills, AAPL's row leaves, TSLA's moves up under the still pointer: its Close must take
// none of those clicks, though WebKit tells the page that the pointer is over TSLA's row (at the next
// press). Moved onto TSLA's Close, the pointer closes TSLA.
//
// The program's own parts run inside the test process with the fake TWS gateway's paper account (AAPL 100,
// TSLA -20; a market order fills at once and moves the position), so the page can be asked where the button
// is; the pointer and its clicks go through the X server's XTEST extension, as a person's hand would.

#include "eventually.h"
#include "fake_tws.h"
#include "paper_account.h"
#include "placed_orders.h"
#include "window_test_support.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool...) that gtest's own names would collide with.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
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

void move_pointer(Display* display, int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XFlush(display);
}

// A press and release where the pointer rests, held as long as a person holds it.
void click_in_place(Display* display) {
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(80ms);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
}

const std::string kConnectAndFindAaplsClose = std::string(tallomir::test::kConnectFromThePage) + R"JS(
  const rows = () => [...document.querySelectorAll('#positions-body tr')].map((r) => r.cells[0]?.textContent);
  await until('both positions', () => rows().join() === 'AAPL,TSLA' &&
    document.querySelectorAll('#positions-body .btn-close').length === 2, 30000);
  const box = document.querySelector('#positions-body .btn-close').getBoundingClientRect();
  return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
)JS";

// The position whose row is under the page point (x, y), and the order bar's status line.
std::string under_the_pointer(int x, int y) {
    return "const row = document.elementFromPoint(" + std::to_string(x) + ", " + std::to_string(y) +
           ")?.closest('tr');\n"
           "return { under: row && row.cells[0] ? row.cells[0].textContent : '',\n"
           "         status: document.getElementById('ob-status').textContent };";
}

TEST(StillPointerWindow, ClicksInPlaceCloseAaplOnceAndNeverTslaThatMovedUnderThem) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "run this test under xvfb-run";
    tallomir::fake_tws::FakeTws fake;
    tallomir::fake_tws::script_paper_account(fake);

    const tallomir::test::PrivateSettingsFolder settings;  // for the order log
    tallomir::Config config;
    config.broker.broker_type = tallomir::BrokerType::Ibkr;
    config.broker.gateway_address = "127.0.0.1:" + std::to_string(fake.port());
    config.broker.client_id = 7;

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display, &event_base, &error_base, &major, &minor));

    std::vector<Placed> after_still_clicks, at_end;
    std::string status_after_still_clicks;
    int clicks_on_tsla = 0;
    const auto clicks = [&](const tallomir::shell::AppHandle& app) {
        const json close = ask_page(app, kConnectAndFindAaplsClose);
        const tallomir::test::WindowPlace page = tallomir::test::window_place(app);
        const int x = close["x"].get<int>(), y = close["y"].get<int>();
        move_pointer(display, page.x + x, page.y + y);
        // Clicks half a second apart, the pointer never moved, until TSLA's row has stood under it
        // for four of them (or a second order went out). The position poll takes AAPL's row away
        // within its period (10 s).
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (clicks_on_tsla < 4 && fake.placed_orders().size() < 2 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(500ms);
            const bool tsla_under = ask_page(app, under_the_pointer(x, y))["under"] == "TSLA";
            click_in_place(display);
            if (tsla_under) ++clicks_on_tsla;
        }
        // What those clicks sent, once the last of them has had time to reach the gateway.
        std::this_thread::sleep_for(1s);
        after_still_clicks = placed_orders(fake);
        status_after_still_clicks = ask_page(app, under_the_pointer(x, y))["status"];

        // Moved onto TSLA's Close, the pointer closes TSLA.
        move_pointer(display, page.x + x + 3, page.y + y + 1);
        std::this_thread::sleep_for(300ms);
        click_in_place(display);
        eventually([&] { return fake.placed_orders().size() >= 2; }, 20s);
        at_end = placed_orders(fake);
    };
    const auto run =
        tallomir::test::run_driven(config, std::make_shared<tallomir::InMemorySecretStore>(), 150, clicks);
    XCloseDisplay(display);

    ASSERT_TRUE(run.in_time) << "the test never finished";
    ASSERT_EQ(run.failure, "");
    const Placed aapl_close{"SELL", "100", "AAPL"};
    const Placed tsla_close{"BUY", "20", "TSLA"};
    ASSERT_EQ(after_still_clicks, std::vector<Placed>{aapl_close}) << "the still pointer closed what it never aimed at";
    ASSERT_EQ(clicks_on_tsla, 4) << "AAPL's row never left the list";
    EXPECT_EQ(status_after_still_clicks.rfind("Nothing was sent: the list moved under the pointer", 0), 0u)
        << status_after_still_clicks;
    EXPECT_EQ(at_end, (std::vector<Placed>{aapl_close, tsla_close}));
}

}  // namespace still_pointer_window
