#pragma once
// The control channel of the end-to-end host: the tests write one JSON request a line on standard input,
// {"id": n, "op": "...", "args": {...}}, and read {"id": n, "ok": true, "result": ...} or
// {"id": n, "ok": false, "error": "..."} a line on standard output. Requests run concurrently, so a test
// can wait for a request at a fake while it drives the page.

#include "fake_peers.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>

namespace tallomir::e2e {

struct ControlTargets {
    DxPeer* dxtrade = nullptr;  // absent when the host uses an address given on the command line
    TwsPeer* tws = nullptr;
    std::filesystem::path orders_db;
};

// Runs one operation; throws std::exception with the error text.
nlohmann::json run_control_op(const ControlTargets& targets, const std::string& op, const nlohmann::json& args);

// Reads requests until "quit" or the end of standard input; answers each on standard output.
void serve_control(const ControlTargets& targets);

}  // namespace tallomir::e2e
