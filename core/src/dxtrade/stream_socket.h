#pragma once
// The DXtrade stream's WebSocket connection (Boost.Beast over TCP or TLS).
//
// Each socket owns its io_context and is used by one thread at a time: the connect, then the reader thread.
// A read that runs into its time-out leaves the pending read in place, so no data is lost and the socket
// stays usable for the next read.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tallomir {

// Where and how to open the stream. `url` is ws:// or wss://; `host_header` goes out as Host unchanged.
struct StreamRequest {
    std::string url;
    std::string host_header;
    std::vector<std::pair<std::string, std::string>> extra_headers;  // after the WebSocket fields, in order
};

// The trust anchors for wss: a PEM bundle of root certificates. Peer and host name are always verified.
struct StreamTrust {
    std::string ca_pem;
};

enum class StreamReadKind { Text, Binary, Ping, Pong, Close, TimedOut, Interrupted, Error };

struct StreamRead {
    StreamReadKind kind = StreamReadKind::Error;
    std::string data;  // the message text (Text, Binary) or the error text (Error)
};

// Cuts a socket's reads short from another thread: after wake(), the read in progress and every later one
// return Interrupted at once. Safe to call at any time, also after the socket is gone.
class StreamWaker {
public:
    virtual ~StreamWaker() = default;
    virtual void wake() = 0;
};

class StreamSocket {
public:
    // Resolves, connects, adds TLS for wss:// and performs the opening handshake, following up to three
    // redirects, all within `connect_timeout`. Throws CoreError::WebSocket with the library's text on failure.
    static std::unique_ptr<StreamSocket> open(const StreamRequest& request, const StreamTrust& trust,
                                              std::chrono::milliseconds connect_timeout);

    ~StreamSocket();  // drops the TCP connection without a Close frame
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;

    void set_read_timeout(std::chrono::milliseconds timeout);

    // TCP keep-alive probes after `idle` without traffic, then every `interval`, three unanswered ones
    // ending the connection (whole seconds, at least one). Failures are ignored: this is a second guard.
    void set_keepalive(std::chrono::milliseconds idle, std::chrono::milliseconds interval);

    // Starts sending a Ping frame; it goes out during the following reads. Does nothing while an earlier
    // ping is still being sent or after the socket was closed.
    void ping();

    // The next message, a control frame (Ping, Pong), Close when the server closed the stream, TimedOut when
    // nothing came within the read time-out, Interrupted after the waker was used, or Error. After Close or
    // Error every further read repeats it.
    StreamRead read();

    // What the socket keeps allocated for reading between messages: never more than `kKeptReadBuffer` once
    // a read has returned its message.
    static constexpr std::size_t kKeptReadBuffer = 64 * 1024;
    std::size_t read_buffer_capacity() const;

    // The waker of this socket's reads, for the thread that wants the reader to end.
    std::shared_ptr<StreamWaker> waker() const;

    // Sends a Close frame without a code and waits for the closing handshake at most `bound`; then drops TCP.
    void close(std::chrono::milliseconds bound);

    struct Impl;

private:
    static constexpr int kMaxRedirects = 3;

    explicit StreamSocket(std::unique_ptr<Impl> impl);
    // One attempt; nullptr with `redirect` set when the server answered with a redirect.
    static std::unique_ptr<StreamSocket> open_once(const StreamRequest& request, const StreamTrust& trust,
                                                   std::chrono::steady_clock::time_point deadline,
                                                   std::optional<std::string>& redirect);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tallomir
