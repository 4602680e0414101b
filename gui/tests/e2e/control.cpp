/*
 * Serves the end-to-end control channel: it reads one JSON request per line from standard input,
 * runs each on a thread of its own against the in-process DXtrade and TWS fakes or the order
 * database, and writes one JSON answer per line to standard output. run_control_op maps an op name
 * to one call on a fake and returns its result as JSON. serve_control parses the lines, answers
 * "quit" at once and stops reading, and joins every running op before it returns. Each answer
 * carries the request's id, since ops that end on separate threads can answer out of order.
 */
#include "control.h"

#include "order_db.h"

#include <chrono>
#include <iostream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tallomir::e2e {

using nlohmann::json;

namespace {

// Serializes the writes of all op threads, so that two answers never mix within one line.
std::mutex output_mutex;

void write_line(const json& message) {
    std::lock_guard lock(output_mutex);
    // endl flushes, so the reading side sees each answer as soon as it is written.
    std::cout << message.dump() << std::endl;
}

// The throw ends the op; serve_control turns it into an answer with ok false and the message.
DxPeer& dx(const ControlTargets& targets) {
    if (!targets.dxtrade) throw std::runtime_error("no in-process DXtrade fake");
    return *targets.dxtrade;
}

TwsPeer& tws(const ControlTargets& targets) {
    if (!targets.tws) throw std::runtime_error("no in-process TWS fake");
    return *targets.tws;
}

// Ops that wait use 5000 ms unless the request names timeout_ms.
std::chrono::milliseconds timeout_of(const json& args) {
    return std::chrono::milliseconds(args.value("timeout_ms", 5000));
}

// Wall-clock microseconds, the clock that the page's performance.timeOrigin + now() also follows.
std::int64_t wall_micros() {
    // Taken after the op's work is done, so the page's own timestamps can be compared with when
    // the fake acted.
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Missing required args make args.at throw, and unknown ops throw at the end; both reach the
// caller as std::exception.
json run_control_op(const ControlTargets& targets, const std::string& op, const json& args) {
    if (op == "ping") return "pong";
    if (op == "dx.requests") return dx(targets).requests(args.at("path"));
    if (op == "dx.wait_requests") {
        json found = dx(targets).wait_requests(args.at("path"), args.value("count", 1), timeout_of(args));
        return {{"requests", found}, {"at_us", wall_micros()}};
    }
    if (op == "dx.send") {
        dx(targets).send(args.at("messages"));
        return {{"at_us", wall_micros()}};
    }
    if (op == "dx.close_stream") {
        dx(targets).close_stream();
        return nullptr;
    }
    if (op == "dx.black_hole") {
        dx(targets).black_hole_stream();
        return nullptr;
    }
    if (op == "dx.wait_stream_end") return dx(targets).wait_stream_end(timeout_of(args));
    if (op == "dx.tracking_id") return dx(targets).tracking_id();
    if (op == "dx.stream_count") return dx(targets).stream_count();
    if (op == "dx.script") {
        // With no status or body given, the fake answers 200 with an empty body.
        dx(targets).script(args.at("method"), args.at("path"), args.value("status", 200), args.value("body", ""));
        return nullptr;
    }
    if (op == "dx.drop_after_taking") {  // the back end acts on the next such request, then the line dies
        fake::Answer answer;
        answer.act_then_drop = true;
        dx(targets).server().script(args.at("method"), args.at("path"), answer);
        return nullptr;
    }
    if (op == "dx.answer_after_taking") {  // the back end acts on it; a gateway's error page comes back instead
        dx(targets).server().script(args.at("method"), args.at("path"),
                                    fake::Answer::after_acting(args.value("status", 502), args.value("body", ""),
                                                               {{"Content-Type", "text/html"}}));
        return nullptr;
    }
    // Gives only the count of orders the back end took, not the orders.
    if (op == "dx.taken_orders") return dx(targets).server().taken_orders().size();
    if (op == "dx.taken_order_ids") {  // the ids the back end gave the orders it took, in order
        json ids = json::array();
        for (const auto& taken : dx(targets).server().taken_orders()) ids.push_back(taken.order_id);
        return ids;
    }
    if (op == "dx.hold_order") {
        dx(targets).hold_order(args.at("account"), args.at("order"));
        return nullptr;
    }
    if (op == "tws.placed") return tws(targets).placed_orders();
    if (op == "tws.wait_placed") return tws(targets).wait_placed(args.value("count", 1), timeout_of(args));
    if (op == "tws.push_status") {
        tws(targets).push_status(args);
        return nullptr;
    }
    if (op == "tws.set_positions") {
        tws(targets).set_positions(args.at("rows"));
        return nullptr;
    }
    if (op == "tws.cancel_reaction") {
        tws(targets).set_cancel_reaction(args.at("reaction"));
        return nullptr;
    }
    if (op == "tws.order_reaction") {
        tws(targets).set_order_reaction(args.at("reaction"));
        return nullptr;
    }
    if (op == "tws.set_open_orders") {
        tws(targets).set_open_orders(args.at("orders"));
        return nullptr;
    }
    if (op == "tws.summary") return tws(targets).summary();
    // A resting order ends without a word of it: "cancel" or "fill". Gives whether the order was resting.
    if (op == "tws.end_unreported") {
        // An order_id that is not a number makes get throw, which fails the op.
        const auto order_id = args.at("order_id").get<std::int64_t>();
        const std::string how = args.at("how");
        if (how == "cancel") return tws(targets).fake().cancel_unreported(order_id);
        if (how == "fill") return tws(targets).fake().fill_unreported(order_id);
        throw std::invalid_argument("unknown ending " + how);
    }
    if (op == "tws.close_sessions") {  // the gateway closes every connection (the program sees it lost)
        tws(targets).fake().close_sessions();
        return nullptr;
    }
    if (op == "tws.black_hole") {
        // With no after_bytes, the count given to black_hole is 0.
        tws(targets).fake().black_hole(args.value("after_bytes", std::size_t{0}));
        return nullptr;
    }
    if (op == "tws.unanswered") {
        tws(targets).fake().set_unanswered_requests(args.value("message_ids", std::set<int>{}));
        return nullptr;
    }
    if (op == "tws.wait_closed") return tws(targets).fake().wait_for_sessions_closed(timeout_of(args));
    // Reads the rows of the order database at the path in targets.
    if (op == "db.rows") return read_order_rows(targets.orders_db);
    throw std::runtime_error("unknown op " + op);
}

void serve_control(const ControlTargets& targets) {
    // Joined before returning: the peers are torn down right after, and an op may still be waiting on one.
    std::vector<std::thread> running;
    // The destructor joins on every way out of the loop: quit, end of input, or an exception such
    // as a non-string op.
    struct JoinAll {
        std::vector<std::thread>& threads;
        ~JoinAll() {
            for (auto& t : threads) t.join();
        }
    } join_all{running};
    std::string line;
    while (std::getline(std::cin, line)) {
        // Blank lines are skipped without an answer.
        if (line.empty()) continue;
        // The false argument makes a parse error give a discarded value instead of throwing, so
        // one bad line does not end the channel.
        json request = json::parse(line, nullptr, false);
        if (request.is_discarded() || !request.is_object()) {
            // The id is null because a line that is not an object has none to read.
            write_line({{"id", nullptr}, {"ok", false}, {"error", "not a JSON object: " + line}});
            continue;
        }
        const std::string op = request.value("op", "");
        // quit answers at once, before ops still running finish; their answers can come after it,
        // while JoinAll waits for them.
        if (op == "quit") {
            write_line({{"id", request.value("id", json())}, {"ok", true}, {"result", nullptr}});
            return;
        }
        // The lambda owns its own copy of targets and of the request, so it needs nothing from
        // this loop iteration after the thread starts.
        running.emplace_back([targets, request = std::move(request), op] {
            // A request without an id gets a null id back.
            json answer = {{"id", request.value("id", json())}};
            try {
                answer["result"] = run_control_op(targets, op, request.value("args", json::object()));
                answer["ok"] = true;
            } catch (const std::exception& error) {
                answer["ok"] = false;
                answer["error"] = error.what();
            }
            write_line(answer);
        });
    }
}

}  // namespace tallomir::e2e
