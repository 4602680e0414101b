#pragma once
// The one error type of the TWS client. Every failing operation throws it; what() is a plain sentence
// meant to be quoted after a caller's own prefix ("Failed to place order: {}").

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace tallomir::tws {

class TwsError : public std::runtime_error {
public:
    enum class Kind {
        Connect,         // no TCP connection (the text keeps the system's words, e.g. "Connection refused")
        Handshake,       // connected, but the session did not start (peer closed, silence, error 326, ...)
        Version,         // the server answered a version other than 176
        NotConnected,    // the client was closed or the connection is gone before the request
        ConnectionLost,  // the connection ended while the request or subscription was pending
        Timeout,         // a deadline passed before the answer
        Server,          // TWS answered the request with an error message; code() holds its code
        InvalidRequest,  // the request cannot be encoded (text outside printable ASCII, NaN quantity, ...)
    };

    TwsError(Kind kind, std::string text, std::optional<std::int32_t> code = std::nullopt)
        : std::runtime_error(std::move(text)), kind_(kind), code_(code) {}

    Kind kind() const { return kind_; }
    // The TWS error code, for Server errors (and a Handshake ended by a TWS error such as 326).
    std::optional<std::int32_t> code() const { return code_; }

private:
    Kind kind_;
    std::optional<std::int32_t> code_;
};

}  // namespace tallomir::tws
