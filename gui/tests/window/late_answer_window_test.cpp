#include "tallomir_context.h"
#include "shell/main_thread.h"
#include "window_test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tallomir {
namespace {

using nlohmann::json;

const char* kIndexHtml = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>late</title><script src="late.js"></script></head><body></body></html>
)";

// WebKit drops the JavaScript context its script messages come in after 10 s without one, and makes a new one
// for the next: a call answered later than that is answered across contexts.
constexpr unsigned kPastWebKitsIdleMs = 11500;

// Twice over, the page calls twice and stays silent while the answers are held past WebKit's idle bound,
// then calls on: WebKit drops the contexts of the first round while the second waits.
const char* kLateJs = R"JS(
(async () => {
  const api = window.__TALLOMIR__;
  const report = { late: [], refusal: [], echoed: [] };
  for (let round = 0; round < 2; round++) {
    const late = api.invoke('late');
    const refused = api.invoke('late-refusal').catch((e) => e);
    report.late.push(await late);
    report.refusal.push(await refused);
    const echoes = [];
    for (let i = 0; i < 200; i++) echoes.push(api.invoke('echo', { i, text: '\u00e9'.repeat(i) }));
    report.echoed.push((await Promise.all(echoes)).every((e, i) => e.i === i && e.text.length === i));
  }
  await api.invoke('report', report);
})();
)JS";

TEST(LateAnswerWindow, ACallAnsweredAfterWebKitDroppedItsContextResolvesAndTheWindowGoesOn) {
    test::TestPage page({{"/index.html", kIndexHtml}, {"/late.js", kLateJs}});
    shell::AppContext context = build_app_context();
    context.assets = page.assets();
    std::optional<json> report;
    shell::AppBuilder builder;
    builder.invoke_handler([&](shell::InvokeMessage&& message) {
        if (message.command == "late") {
            test::after(kPastWebKitsIdleMs, [reply = message.reply] { reply.resolve(R"({"text":"late \u00e9"})"); });
        } else if (message.command == "late-refusal") {
            test::after(kPastWebKitsIdleMs, [reply = message.reply] { reply.reject("refused late"); });
        } else if (message.command == "echo") {
            message.reply.resolve(message.args.dump());
        } else if (message.command == "report") {
            report = message.args;
            message.reply.resolve("null");
            shell::post_to_main([app = message.app] { app.close_window("main"); });
        } else {
            return false;
        }
        return true;
    });
    shell::Application app = builder.build(std::move(context));
    ASSERT_TRUE(test::run_with_deadline(app, 120)) << "the page never reported";
    ASSERT_TRUE(report.has_value());
    const json late = {{"text", "late \u00e9"}};
    EXPECT_EQ((*report)["late"], json::array({late, late}));
    EXPECT_EQ((*report)["refusal"], json::array({"refused late", "refused late"}));
    EXPECT_EQ((*report)["echoed"], json::array({true, true}));
}

// The first page leaves with a call unanswered; the second, whose calls are numbered afresh, must not take
// that call's answer for its own.
const char* kReloadJs = R"JS(
(async () => {
  const api = window.__TALLOMIR__;
  if (location.search !== '?second') {
    api.invoke('held').catch(() => {});
    await api.invoke('leave');
    location.replace('/index.html?second');
    return;
  }
  const mine = api.invoke('held');
  await api.invoke('answer-both');
  await api.invoke('report', { mine: await mine });
})();
)JS";

TEST(LateAnswerWindow, AnAnswerToTheLeftPageNeverReachesTheNextOne) {
    test::TestPage page({{"/index.html", kIndexHtml}, {"/late.js", kReloadJs}});
    shell::AppContext context = build_app_context();
    context.assets = page.assets();
    std::optional<shell::InvokeReply> old_page_call;
    std::optional<shell::InvokeReply> new_page_call;
    std::optional<json> report;
    shell::AppBuilder builder;
    builder.invoke_handler([&](shell::InvokeMessage&& message) {
        if (message.command == "held") {
            (old_page_call ? new_page_call : old_page_call) = message.reply;
            return true;
        }
        if (message.command == "answer-both") {
            if (old_page_call) old_page_call->resolve(R"("for the page that left")");
            if (new_page_call) new_page_call->resolve(R"("for this page")");
        } else if (message.command == "report") {
            report = message.args;
            shell::post_to_main([app = message.app] { app.close_window("main"); });
        } else if (message.command != "leave") {
            return false;
        }
        message.reply.resolve("null");
        return true;
    });
    shell::Application app = builder.build(std::move(context));
    ASSERT_TRUE(test::run_with_deadline(app, 120)) << "the page never reported";
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ((*report)["mine"], "for this page");
}

}  // namespace
}  // namespace tallomir
