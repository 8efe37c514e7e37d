// zel-web's HTTP transport on Boost.Beast and Asio: one event-loop thread
// that reads, bounds and writes every connection (plain or TLS), two small
// worker pools for what may block, and the open event streams, which cost no
// thread. What a request means is left to an HttpHandler (web_server.h).
//
// What it bounds, whoever the client is:
// - a whole request (request line, headers and body; the TLS handshake
//   first) must arrive within kRequestDeadline of the connection's turn, or
//   the connection is closed; a client that dribbles bytes gains nothing;
// - headers: at most kMostHeaderBytes and kMostHeaders (431 beyond); a body
//   at most kMostBodyBytes, counted while it is read, chunked or not (413 at
//   once);
// - open connections: kMostPerSource for one address (an IPv6 /64) and a
//   total under the process's file limit; the excess is closed at accept,
//   never queued;
// - an answer must be taken by the client within kWriteDeadline; an event
//   stream keeps only the newest message for a client that reads slowly;
// - Stop ends every connection at once.
#ifndef ZEL_WEB_HTTP_SERVER_H
#define ZEL_WEB_HTTP_SERVER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct HttpLimits {
    std::chrono::milliseconds requestDeadline{10000};
    std::chrono::milliseconds writeDeadline{10000};
    size_t mostHeaderBytes = 8 * 1024;
    size_t mostHeaders = 64;
    size_t mostBodyBytes = 64 * 1024;
    int mostPerSource = 64;
    int mostConnections = 1024; // lowered to fit the process's file limit
    int mostStreams = 768;      // event streams (the handler refuses more)
};

struct HttpRequest {
    std::string method; // "GET", "POST", ...
    std::string path;   // as sent, without the query
    std::string query;  // after '?', as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string remoteAddress; // "127.0.0.1", "::1"

    // The first header of that name (any case), or "".
    std::string Header(const std::string &name) const;
    // A parameter of the query or, for a form's POST, of the body; decoded.
    std::string Param(const std::string &name) const;
};

struct HttpResponse {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool close = false; // end the connection after this answer

    void Set(const std::string &name, const std::string &value)
    {
        headers.emplace_back(name, value);
    }
};

// What the handler makes of a request: an answer now, one that a worker
// thread works out (it may block), or an event stream.
struct HttpAnswer {
    enum Lane {
        SERVICE, // waits for the controllers' thread (switches, history)
        PASSWORD // a password check: slow on purpose
    };
    HttpResponse response; // sent at once unless one of the below is set
    std::function<HttpResponse()> later;
    Lane lane = SERVICE;
    // An event stream: `response` holds its headers, its body the first
    // event; `streamVersion` what that event showed; `streamWanted` is asked
    // on the loop thread now and then, and ends the stream with false.
    bool stream = false;
    uint64_t streamVersion = 0;
    std::function<bool()> streamWanted;
};

class HttpHandler {
public:
    virtual ~HttpHandler() = default;
    // On the loop thread: must not block.
    virtual HttpAnswer Answer(const HttpRequest &request) = 0;
    // Headers every answer carries.
    virtual const std::vector<std::pair<std::string, std::string>> &CommonHeaders() const = 0;
};

class HttpServer {
public:
    HttpServer(HttpHandler &handler, HttpLimits limits = HttpLimits());
    ~HttpServer();

    // TLS from PEM files; false with `error` (a key behind a passphrase says
    // so and never prompts).
    bool UseTls(const std::string &certFile, const std::string &keyFile, std::string &error);
    // Port 0: any free one; false with `error`.
    bool Bind(const std::string &host, int port, std::string &error);
    int Port() const { return port; }
    // Runs the loop on the calling thread until Stop, then ends every
    // connection and waits for the workers.
    void Serve();
    // Any thread; Serve returns soon after.
    void Stop();

    // Any thread: sends `message` to every stream that showed an older
    // version than `version`.
    void Publish(uint64_t version, std::shared_ptr<const std::string> message);
    // Any thread: sends `comment` to every stream (a keep-alive).
    void Ping(std::shared_ptr<const std::string> comment);
    // Any thread: ends the streams whose `streamWanted` says false.
    void SweepStreams();
    int OpenStreams() const;
    int OpenConnections() const;
    const HttpLimits &Limits() const;

    struct Impl; // the connections' side, in http_server.cpp

private:
    std::unique_ptr<Impl> impl;
    int port = 0;
};

// Whom connections and failed logins are counted for: the address, or for
// IPv6 its /64, which one host may fill with addresses of its own.
std::string SourceOf(const std::string &address);

#endif
