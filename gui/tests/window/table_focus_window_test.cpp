// A trader works the tables from the keyboard: Tab to a row's button, Enter, and the close or cancel goes.
// When its row leaves (a closed position) or its button does (an ended order), WebKit drops the focus to the
// page, and the next Shift+Tab went to what stands before the table (the order bar's SEND, the last Close
// above the orders), where Space sent an order the trader never aimed at. The focus must stay in the table
// at that place: Space presses nothing, Shift+Tab reaches the button of the row above.
//
// The program's own parts run inside the test process with the fake TWS gateway's paper account (AAPL 100,
// TSLA -20; a market order fills at once and moves the position, a limit order rests until cancelled), so
// the page can be asked where the focus is; the keys go through the X server's XTEST extension, as a
// person's would.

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
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Named, not anonymous: the window tests build as one unity source, where another file's helpers of the same
// names would clash.
namespace table_focus_window {

using namespace std::chrono_literals;
using nlohmann::json;
using tallomir::test::ask_page;
using tallomir::test::eventually;
using tallomir::test::Placed;
using tallomir::test::placed_orders;

// A key pressed and released as a person does, with Shift held around it when `shift`.
void press(Display* display, KeySym key, bool shift = false) {
    const KeyCode shift_code = XKeysymToKeycode(display, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(display, shift_code, True, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(60ms);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), False, CurrentTime);
    if (shift) XTestFakeKeyEvent(display, shift_code, False, CurrentTime);
    XFlush(display);
}

// Connects, waits for both positions with their Close, and readies the order bar so that SEND would send
// (1 MSFT at market): a key that reached SEND would show.
const std::string kConnectWithAReadyOrderBar = std::string(tallomir::test::kConnectFromThePage) + R"JS(
  const rows = () => [...document.querySelectorAll('#positions-body tr')].map((r) => r.cells[0]?.textContent);
  await until('both positions', () => rows().join() === 'AAPL,TSLA' &&
    document.querySelectorAll('#positions-body .btn-close').length === 2, 30000);
  document.getElementById('ob-symbol').value = 'MSFT';
  const type = document.getElementById('ob-type');
  type.value = 'MARKET';
  type.dispatchEvent(new Event('change'));
  document.getElementById('ob-qty').value = '1';
  return true;
)JS";

// Where the focus is: "<table>:<symbol>[@<limit>]:<button>" for a row's button (orders name their limit),
// the element's id or tag otherwise; and the order bar's status line.
const char* kFocus = R"JS(
  const el = document.activeElement;
  const row = el && el.closest('tbody tr');
  const table = row && row.closest('table');
  let where = el ? el.id || el.tagName : '';
  if (row && table) {
    where = table.id + ':' + row.cells[0].textContent +
      (table.id === 'orders-table' ? '@' + row.cells[4].textContent : '') + ':' + el.textContent;
  }
  return { where, status: document.getElementById('ob-status').textContent };
)JS";

std::string focus_of(const tallomir::shell::AppHandle& app) { return ask_page(app, kFocus)["where"]; }

// Waits until the focus is at `where` (or stays elsewhere past the bound); gives where it is.
std::string wait_for_focus(const tallomir::shell::AppHandle& app, const std::string& where) {
    std::string now;
    eventually([&] { return (now = focus_of(app)) == where; }, 10s);
    return now;
}

// Waits until the focus has left `from` (keys are handled in order: what came before has been too).
json wait_for_focus_to_leave(const tallomir::shell::AppHandle& app, const std::string& from) {
    json now;
    eventually([&] { return (now = ask_page(app, kFocus))["where"] != from; }, 10s);
    return now;
}

// The program with the fake gateway's paper account, and the X display whose keys reach it.
class TableFocusWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "run this test under xvfb-run";
        tallomir::fake_tws::script_paper_account(fake);
        config.broker.broker_type = tallomir::BrokerType::Ibkr;
        config.broker.gateway_address = "127.0.0.1:" + std::to_string(fake.port());
        config.broker.client_id = 7;
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        if (display != nullptr) XCloseDisplay(display);
    }

    // Runs the program; `keys` runs once it has connected with a ready order bar and has the keyboard, as
    // after a person's click on the window.
    void run(const std::function<void(const tallomir::shell::AppHandle&)>& keys) {
        const auto run = tallomir::test::run_driven(config, std::make_shared<tallomir::InMemorySecretStore>(), 150,
                                                    [&](const tallomir::shell::AppHandle& app) {
            ask_page(app, kConnectWithAReadyOrderBar);
            XSetInputFocus(display, tallomir::test::window_place(app).toplevel, RevertToParent, CurrentTime);
            XFlush(display);
            keys(app);
        });
        ASSERT_TRUE(run.in_time) << "the test never finished";
        ASSERT_EQ(run.failure, "");
    }

    tallomir::fake_tws::FakeTws fake;
    tallomir::test::PrivateSettingsFolder settings;  // for the order log
    tallomir::Config config;
    Display* display = nullptr;
};

TEST_F(TableFocusWindow, AClosedPositionsRowTakesNotTheFocusOutOfItsTable) {
    std::string on_tsla, after_close, after_shift_tab, status_after_close, status_after_shift_tab;
    run([&](const tallomir::shell::AppHandle& app) {
        // Tab from SEND into the positions, on to TSLA's Close (the second row), and Enter.
        ask_page(app, "document.getElementById('ob-send').focus(); return true;");
        press(display, XK_Tab);
        wait_for_focus(app, "positions-table:AAPL:Close");
        press(display, XK_Tab);
        on_tsla = wait_for_focus(app, "positions-table:TSLA:Close");
        if (on_tsla != "positions-table:TSLA:Close") return;
        press(display, XK_Return);
        // The close fills at once; the position poll takes TSLA's Close away within its period (10 s).
        eventually([&] {
            return ask_page(app, "return ![...document.querySelectorAll('#positions-body tr')].some((r) => "
                                 "r.cells[0]?.textContent === 'TSLA' && r.querySelector('.btn-close'));") == true;
        }, 40s);
        const json closed = ask_page(app, kFocus);
        after_close = closed["where"];
        status_after_close = closed["status"];

        press(display, XK_space);
        press(display, XK_Tab, true);
        const json back = wait_for_focus_to_leave(app, after_close);
        after_shift_tab = back["where"];
        status_after_shift_tab = back["status"];

        // Space where Shift+Tab went: on AAPL's Close it closes AAPL (on SEND it would buy MSFT).
        press(display, XK_space);
        eventually([&] { return fake.placed_orders().size() >= 2; }, 20s);
    });
    ASSERT_EQ(on_tsla, "positions-table:TSLA:Close") << "Tab never reached TSLA's Close";
    EXPECT_EQ(status_after_close, "Close order sent: TSLA");
    EXPECT_EQ(after_close, "positions-table") << "the focus left the table with the row";
    EXPECT_EQ(after_shift_tab, "positions-table:AAPL:Close") << "Shift+Tab did not reach the Close above";
    EXPECT_EQ(status_after_shift_tab, "Close order sent: TSLA") << "Space on the table pressed something";
    const Placed tsla_close{"BUY", "20", "TSLA"}, aapl_close{"SELL", "100", "AAPL"};
    EXPECT_EQ(placed_orders(fake), (std::vector<Placed>{tsla_close, aapl_close}));
}

// Two resting limit orders of 1 MSFT, at 100 and at 101, placed as SEND places them.
const char* kTwoWorkingOrders = R"JS(
  for (const price of [100, 101]) {
    await window.__TALLOMIR__.invoke('place_order',
      { symbol: 'MSFT', side: 'BUY', orderType: 'LIMIT', quantity: 1, price, tif: 'DAY' });
  }
  const end = Date.now() + 30000;
  const cancels = () => [...document.querySelectorAll('#orders-body tr')].filter((r) => r.querySelector('.btn-cancel'));
  while (cancels().length < 2) {
    if (Date.now() > end) throw new Error('timed out waiting for both orders');
    await new Promise((r) => setTimeout(r, 50));
  }
  return cancels().map((r) => r.cells[4].textContent);
)JS";

const char* kCancelButtons = "return document.querySelectorAll('#orders-body .btn-cancel').length;";

TEST_F(TableFocusWindow, AnEndedOrdersCancelTakesNotTheFocusOutOfItsTable) {
    std::string first, second, on_second, after_cancel, after_shift_tab;
    int cancels_after_shift_tab = -1, cancels_at_end = -1;
    run([&](const tallomir::shell::AppHandle& app) {
        const json limits = ask_page(app, kTwoWorkingOrders);
        first = "orders-table:MSFT@" + limits[0].get<std::string>() + ":Cancel";
        second = "orders-table:MSFT@" + limits[1].get<std::string>() + ":Cancel";
        // From the first row's Cancel, Tab to the second's, and Enter.
        ask_page(app, "document.querySelector('#orders-body .btn-cancel').focus(); return true;");
        wait_for_focus(app, first);
        press(display, XK_Tab);
        on_second = wait_for_focus(app, second);
        if (on_second != second) return;
        press(display, XK_Return);
        eventually([&] { return ask_page(app, kCancelButtons) == 1; }, 20s);
        after_cancel = focus_of(app);

        press(display, XK_space);
        press(display, XK_Tab, true);
        after_shift_tab = wait_for_focus_to_leave(app, after_cancel)["where"];
        cancels_after_shift_tab = ask_page(app, kCancelButtons).get<int>();

        // Space where Shift+Tab went: on the first order's Cancel it cancels that order (on TSLA's Close it
        // would close TSLA).
        press(display, XK_space);
        eventually([&] {
            return ask_page(app, kCancelButtons) == 0 || fake.placed_orders().size() >= 3;
        }, 20s);
        cancels_at_end = ask_page(app, kCancelButtons).get<int>();
    });
    ASSERT_EQ(on_second, second) << "Tab never reached the second order's Cancel";
    EXPECT_EQ(after_cancel, "orders-table") << "the focus left the table with the Cancel";
    EXPECT_EQ(after_shift_tab, first) << "Shift+Tab did not reach the Cancel above";
    EXPECT_EQ(cancels_after_shift_tab, 1) << "Space on the table pressed something";
    EXPECT_EQ(cancels_at_end, 0);
    const Placed working{"BUY", "1", "MSFT"};
    EXPECT_EQ(placed_orders(fake), (std::vector<Placed>{working, working})) << "an order went out";
}

}  // namespace table_focus_window
