/*
 * Runs the program's window shell in the test process and checks what crosses between a page and
 * the native side: events emitted before a page listens, replies and rejections of invoked
 * commands, the content security policy, refused popups and navigation, and orders that reach the
 * page only when their list changed. The first two tests serve their own pages through TestPage
 * assets, while the third loads the program's own page with the real dispatcher behind a recorder.
 * Each test ends by closing the "main" window from its invoke handler, which lets
 * run_with_deadline return true; a page that never reports leaves the deadline to stop the loop
 * and fail the test.
 */
#include "app.h"
#include "tallomir_context.h"
#include "dispatch.h"
#include "payloads.h"
#include "shell/main_thread.h"
#include "window_test_support.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <mutex>
#include <set>

namespace tallomir {
namespace {

using nlohmann::json;

// A page of our own that reports what it sees: the events that reached it, the answers of its calls and
// whether the content security policy holds.
const char* kProbeHtml = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title><script src="probe.js"></script></head>
<body><div id="styled" style="display:none">hidden by an inline style</div>
<script>window.inlineMarkupRan = true;</script></body></html>
)";

// Listens first to connection-status and then to state-update, collects what arrives in 300 ms,
// and stops listening. It then tries a script inserted at run time, eval and an inline style,
// calls each command the test's handler knows plus one it does not, tries a popup, and sends
// everything back in one "report" call.
const char* kProbeJs = R"JS(
(async () => {
  const api = window.__TALLOMIR__;
  const report = { got: [] };
  const remember = (e) => report.got.push([e.event, e.payload]);
  await api.listen('connection-status', remember);
  const unlisten = await api.listen('state-update', remember);
  await new Promise((resolve) => setTimeout(resolve, 300));
  unlisten();
  const s = document.createElement('script');
  s.textContent = 'window.inlineInsertedRan = true;';
  document.head.appendChild(s);
  try { eval('1'); report.evalBlocked = false; } catch (e) { report.evalBlocked = true; }
  await new Promise((resolve) => setTimeout(resolve, 50));
  report.inlineRan = !!(window.inlineMarkupRan || window.inlineInsertedRan);
  report.inlineStyleHides = getComputedStyle(document.getElementById('styled')).display === 'none';
  try { await api.invoke('nope'); report.unknown = 'resolved'; } catch (e) { report.unknown = e; }
  report.echo = await api.invoke('echo', { a: [1, 'x'], text: '\u00e9\u2014"' });
  try { await api.invoke('fail'); } catch (e) { report.fail = e; }
  try { await api.invoke('unsure'); } catch (e) {
    report.unsure = { isError: e instanceof Error, message: e.message, outcomeUnknown: e.outcomeUnknown };
  }
  report.nothing = await api.invoke('nothing');
  report.popup = window.open('https://example.invalid/') === null;
  report.origin = location.origin;
  await api.invoke('report', report);
})();
)JS";

TEST(WindowTest, ProbePageGetsQueuedEventsInOrderAndThePolicyHolds) {
    test::TestPage page({{"/index.html", kProbeHtml}, {"/probe.js", kProbeJs}});
    shell::AppContext context = build_app_context();
    context.assets = page.assets();

    std::mutex mutex;
    std::optional<json> report;
    // Static so that the timer lambda, which captures only the handle, can write it; the test
    // reads it after the loop has ended.
    static std::string last_uri;  // read on the main thread just before the window closes
    shell::AppBuilder builder;
    // Posting to the main thread makes the emits run once the loop runs, before probe.js has
    // listened, so the page only sees what the shell keeps for it until it listens.
    builder.setup([](const shell::AppHandle& app) {
        // Runs once the loop runs: the window exists, its page is not listening yet.
        shell::post_to_main([app] {
            app.emit("state-update", R"({"n":1})");
            app.emit("connection-status", R"({"connected":true})");
            app.emit("state-update", R"({"n":2})");
        });
    });
    // Returning false leaves the command unhandled, which the page sees as a rejection with
    // "Command <name> not found", as the "nope" call checks; true means the reply was given here.
    builder.invoke_handler([&](shell::InvokeMessage&& message) {
        if (message.command == "echo") {
            // Resolving with the arguments' own dump sends the same JSON back, so the non-ASCII
            // text and the quote in the echo call must survive the trip both ways.
            message.reply.resolve(message.args.dump());
        } else if (message.command == "fail") {
            message.reply.reject("plain failure");
        } else if (message.command == "unsure") {
            // Unlike the plain reject above, which the page catches as a bare string, this one
            // must arrive as an Error carrying the message and outcomeUnknown set to true.
            message.reply.reject_outcome_unknown("Order 5 sent; not confirmed");
        } else if (message.command == "nothing") {
            message.reply.resolve("null");
        } else if (message.command == "report") {
            {
                // The report is written under the mutex; the assertions read it only after the
                // loop has ended.
                std::lock_guard lock(mutex);
                report = message.args;
            }
            message.reply.resolve("null");
            // Navigation away is refused: the page stays where it is.
            shell::post_to_main([app = message.app] {
                auto window = test::webview_window(app, "main");
                test::run_in_page(*window, "location.href = 'https://example.invalid/'; return 1;", [](bool, std::string) {});
                test::after(300, [app] {
                    last_uri = webkit_web_view_get_uri(test::webview_window(app, "main")->web_view());
                    app.close_window("main");
                });
            });
        } else {
            return false;
        }
        return true;
    });
    shell::Application app = builder.build(std::move(context));
    ASSERT_TRUE(test::run_with_deadline(app, 120)) << "the page never reported";
    ASSERT_TRUE(report.has_value());
    // Of the three emits, the first state-update must not reach the page: it gets
    // connection-status and then the state-update with n 2, in that order.
    const json expected_events = json::array({json::array({"connection-status", {{"connected", true}}}),
                                              json::array({"state-update", {{"n", 2}}})});
    EXPECT_EQ((*report)["got"], expected_events);
    // The policy forbids eval and inline scripts, both in the markup and inserted later, but an
    // inline style attribute still applies.
    EXPECT_EQ((*report)["evalBlocked"], true);
    EXPECT_EQ((*report)["inlineRan"], false);
    EXPECT_EQ((*report)["inlineStyleHides"], true);
    EXPECT_EQ((*report)["unknown"], "Command nope not found");
    EXPECT_EQ((*report)["echo"], json({{"a", {1, "x"}}, {"text", "\u00e9\u2014\""}}));
    EXPECT_EQ((*report)["fail"], "plain failure");
    EXPECT_EQ((*report)["unsure"],
              json({{"isError", true}, {"message", "Order 5 sent; not confirmed"}, {"outcomeUnknown", true}}));
    EXPECT_EQ((*report)["nothing"], nullptr);
    // window.open gives null when the popup is refused.
    EXPECT_EQ((*report)["popup"], true);
    EXPECT_EQ((*report)["origin"], "tallomir://localhost");
    EXPECT_EQ(last_uri, "tallomir://localhost/index.html");
}

// A page that records every "state-update" and whether its orders came as the very list of the one before,
// and asks for the next state after each.
const char* kStatesJs = R"JS(
(async () => {
  const api = window.__TALLOMIR__;
  const got = [];
  let last = null;
  await api.listen('state-update', (e) => {
    const orders = e.payload.state.orders;
    got.push({ payload: e.payload, sameList: orders === last, revision: e.listRevision });
    last = orders;
    api.invoke(got.length < 4 ? 'next' : 'report', got.length < 4 ? {} : { got });
  });
  await api.invoke('next');
})();
)JS";

// The states one store makes: its orders' list replaced when `status` is given, as a broker's list would.
struct StateWriter {
    // The state each next() changes and turns into a page event.
    AppState state;
    // Handed to state_update_event on every call. Per the expectations below, an event whose
    // orders were not replaced since the one before lets the page keep the very array it already
    // has.
    LastOrders last;

    // An account and metrics are present from the start, so next() can set the equity through
    // metrics without checking.
    StateWriter() {
        state.current_account = Account{};
        state.current_account->id = "U1";
        state.metrics = AccountMetrics{};
    }
    // Every state changes the equity; only a given status replaces the orders with a fresh list of
    // two (chains 7 and 8). For example, next(2) leaves the WORKING list of next(1) in place.
    shell::PageEvent next(double equity, const char* status = nullptr) {
        state.metrics->equity = equity;
        if (status != nullptr) {
            std::vector<Order> list;
            for (const char* chain : {"7", "8"}) {
                Order order;
                order.order_chain_id = chain;
                order.status = status;
                order.instrument = "AAPL \u00e9";
                list.push_back(std::move(order));
            }
            state.replace_orders(std::move(list));
        }
        return state_update_event(kStateUpdateEvent, state, &last);
    }
};

TEST(WindowTest, AStatesOrdersGoToThePageOnceWhileTheyStayTheSame) {
    test::TestPage page({{"/index.html", R"(<!doctype html><html><head><meta charset="utf-8"><title>states</title>
<script src="states.js"></script></head><body></body></html>)"}, {"/states.js", kStatesJs}});
    shell::AppContext context = build_app_context();
    context.assets = page.assets();
    StateWriter writer;
    // Orders replaced, kept, replaced, kept: hence same_list {false, true, false, true} below.
    const std::vector<shell::PageEvent> states = {writer.next(1, "WORKING"), writer.next(2), writer.next(3, "FILLED"),
                                                  writer.next(4)};
    // Index of the next state to emit. The page asks once at start and again after each of its
    // first three events, so exactly four emits occur; a fifth would make states.at throw.
    std::size_t sent = 0;
    std::optional<json> report;
    shell::AppBuilder builder;
    builder.invoke_handler([&](shell::InvokeMessage&& message) {
        if (message.command == "next") {
            message.app.emit(states.at(sent++));
        } else if (message.command == "report") {
            report = message.args;
            shell::post_to_main([app = message.app] { app.close_window("main"); });
        } else {
            return false;
        }
        message.reply.resolve("null");
        return true;
    });
    shell::Application app = builder.build(std::move(context));
    ASSERT_TRUE(test::run_with_deadline(app, 120)) << "the page never reported";
    ASSERT_TRUE(report.has_value());
    const auto& got = (*report)["got"];
    ASSERT_EQ(got.size(), states.size());
    const std::vector<bool> same_list = {false, true, false, true};
    for (std::size_t i = 0; i < states.size(); ++i) {
        // The payload is the whole state even when its orders were not sent again.
        EXPECT_EQ(got[i]["payload"], json::parse(shell::whole_payload(states[i]))) << "state " << i + 1;
        // The page's listRevision must equal the revision of the event's keyed list, compared as a
        // string.
        EXPECT_EQ(got[i]["revision"], std::to_string(states[i].keyed_list->revision)) << "state " << i + 1;
        EXPECT_EQ(got[i]["sameList"], same_list[i]) << "state " << i + 1;
    }
}

// Checks that the API's two functions exist, that an inserted inline script does not run, and that
// a command the dispatcher does not know is rejected with its name.
const char* kPageProbe = R"JS(
    const s = document.createElement('script');
    s.textContent = 'window.inlineRan = true;';
    document.head.appendChild(s);
    await new Promise((r) => setTimeout(r, 50));
    let rejected = null;
    try { await window.__TALLOMIR__.invoke('get_sate'); } catch (e) { rejected = e; }
    return { api: typeof window.__TALLOMIR__.invoke + typeof window.__TALLOMIR__.listen,
             inlineRan: !!window.inlineRan, rejected };
)JS";

// The program's own context and page, with the real dispatcher behind a recorder.
TEST(WindowTest, RealPageLoadsInTheMainWindowAndCallsIn) {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::optional<json> probe;
    std::string probe_error;
    int width = 0, height = 0, min_width = 0;
    std::string title;
    bool probing = false;

    shell::AppBuilder builder;
    // The program's own setup with no configuration and no secret store.
    builder.setup([](const shell::AppHandle& app) { setup_app(app, std::nullopt, nullptr); });
    builder.invoke_handler([&](shell::InvokeMessage&& message) {
        // True only for the first get_state: std::exchange sets probing, so later get_state calls
        // from the page start no second probe.
        const bool first_state = [&] {
            std::lock_guard lock(mutex);
            calls.push_back(message.command);
            return message.command == "get_state" && !std::exchange(probing, true);
        }();
        auto app = message.app;
        const bool handled = dispatch_command(std::move(message));
        if (first_state) {
            // The page has loaded and called in: look at the window, then at what the page can do.
            shell::post_to_main([&, app] {
                auto window = test::webview_window(app, "main");
                GtkWindow* gtk = GTK_WINDOW(window->gtk_window());
                gtk_window_get_size(gtk, &width, &height);
                title = gtk_window_get_title(gtk);
                // Once the probe has answered: a picture, then a resize below the minimum, then the end.
                test::run_in_page(*window, kPageProbe, [&, app](bool ok, std::string text) {
                    if (ok) probe = json::parse(text);
                    else probe_error = text;
                    auto window = test::webview_window(app, "main");
                    // TALLOMIR_SCREENSHOT=<file.png> keeps a picture of the window as the page drew it.
                    if (const char* file = std::getenv("TALLOMIR_SCREENSHOT")) {
                        test::save_screenshot(window->gtk_window(), file);
                    }
                    GtkWindow* gtk = GTK_WINDOW(window->gtk_window());
                    // The window must refuse to shrink below its minimum width; its size before
                    // this is expected to be 1100 by 680.
                    gtk_window_resize(gtk, 100, 100);  // below the minimum
                    // Polls every 10 ms, for up to 20 s, until the width leaves 1100, then closes
                    // the window; the width it settled on must be 900.
                    test::once([gtk, &min_width] {
                        gtk_window_get_size(gtk, &min_width, nullptr);
                        return min_width != 1100;
                    }, 20000, [app] { app.close_window("main"); });
                });
            });
        }
        return handled;
    });
    shell::Application app = builder.build(build_app_context());
    ASSERT_TRUE(test::run_with_deadline(app, 120)) << "the page never asked for the state";

    EXPECT_EQ(title, "tallomir");
    EXPECT_EQ(width, 1100);
    EXPECT_EQ(height, 680);
    EXPECT_EQ(min_width, 900);
    // The page must have asked for the configuration while it loaded.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "get_config"), calls.end());
    ASSERT_TRUE(probe.has_value()) << probe_error;
    EXPECT_EQ((*probe)["api"], "functionfunction");
    EXPECT_EQ((*probe)["inlineRan"], false);
    EXPECT_EQ((*probe)["rejected"], "Command get_sate not found");
}

}  // namespace
}  // namespace tallomir
