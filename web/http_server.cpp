// The connections, their deadlines and limits, TLS, and the event streams,
// on one Asio event loop. The only file that includes Boost.Beast: it
// compiles slowly, so nothing else should.
#include "http_server.h"

#include <arpa/inet.h>
#include <string.h>
#include <sys/resource.h>

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

// How long a closing connection may still send what we will not read, so
// that the answer before it is not lost to a reset.
constexpr std::chrono::milliseconds kLinger{1000};
// Serves HTTP and HTTPS: accepts connections, reads requests, asks the handler for answers and
// keeps event streams fed. One loop thread drives the connections; work an answer puts off runs in
// a thread pool, and its response is posted back to the loop. Pending operations hold a shared
// pointer to their connection, so it lives until its last handler has gone, and its destructor
// then gives back its counts under the lock. Bind, and UseTls where wanted, come before Serve,
// which runs until Stop and then closes what is open.
constexpr size_t kMostLingerBytes = 256 * 1024;
// File descriptors kept for everything but the connections.
constexpr int kSpareFiles = 64;
// Two separate pools, so that a queue of password work does not hold up the service lane.
constexpr int kServiceThreads = 4;
constexpr int kPasswordThreads = 2;

// Gives -1 for anything but a hex digit; Decode relies on that to leave a malformed escape as it
// stands.
int Hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Form decoding: `+` becomes a space, and %41 becomes 4 * 16 + 1 = 65, an `A`. An escape that is
// cut short or not hex, as in `100%` or `%zz`, is kept as written.
std::string Decode(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 &&
                   Hex(text[i + 2]) >= 0) {
            out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits the list before decoding, so an encoded `&` or `=` stays inside its name or value. The
// first match wins: `a=1&a=2` gives 1 for `a`. A name without `=` is found with an empty value,
// which the result tells apart from a name that is absent.
bool FindParam(const std::string &list, const std::string &name, std::string &value)
{
    size_t at = 0;
    // `at` equals the size when the list is empty or ends in `&`; one empty item is then read, and
    // the next step passes the end.
    while (at <= list.size()) {
        size_t end = list.find('&', at);
        if (end == std::string::npos)
            end = list.size();
        const std::string item = list.substr(at, end - at);
        const size_t equals = item.find('=');
        if (Decode(item.substr(0, equals)) == name) {
            value = equals == std::string::npos ? "" : Decode(item.substr(equals + 1));
            return true;
        }
        at = end + 1;
    }
    return false;
}

// A refusal the transport makes before any handler sees the request.
std::string RefusalJson(const std::string &why)
{
    // `why` goes in without escaping, so pass only fixed texts that hold no double quote,
    // backslash or control character.
    return "{\"error\":\"" + why + "\"}";
}

// Lets the server keep plain and TLS connections in the same map and stream list, without knowing
// which kind each is.
class ConnectionBase : public std::enable_shared_from_this<ConnectionBase> {
public:
    virtual ~ConnectionBase() = default;
    virtual void Start() = 0;
    // Loop thread (or the serving thread once the loop has stopped).
    virtual void Close() = 0;
    // Loop thread: the stream's next message; version 0 for a comment.
    virtual void Send(uint64_t version, const std::shared_ptr<const std::string> &message) = 0;
    virtual bool Wanted() = 0;
};

} // namespace

// Ignores case in the name and returns the first match. An absent header and an empty one look the
// same to the caller.
std::string HttpRequest::Header(const std::string &name) const
{
    for (const auto &h : headers)
        if (beast::iequals(h.first, name))
            return h.second;
    return "";
}

// The query comes before the body, even when its value is empty. The content type is compared by
// its beginning only, so a charset after it does no harm.
std::string HttpRequest::Param(const std::string &name) const
{
    std::string value;
    if (FindParam(query, name, value))
        return value;
    if (method == "POST" &&
        Header("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0 &&
        FindParam(body, name, value))
        return value;
    return "";
}

// The key by which connections are counted per client. For IPv6 the last 8 of the 16 bytes are
// zeroed, so all addresses of one /64 network share a count. IPv4, IPv4 mapped into IPv6 and text
// that does not parse come back unchanged.
std::string SourceOf(const std::string &address)
{
    in6_addr v6;
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1 || IN6_IS_ADDR_V4MAPPED(&v6))
        return address;
    memset(v6.s6_addr + 8, 0, 8);
    char text[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, &v6, text, sizeof text) ? std::string(text) + "/64" : address;
}

struct HttpServer::Impl {
    Impl(HttpHandler &h, HttpLimits l) : handler(h), limits(l) {}

    void Accept();
    void Admit(tcp::socket socket);
    void Forget(ConnectionBase *connection, const std::string &source);
    void RunLater(HttpAnswer::Lane lane, std::function<void()> work);

    HttpHandler &handler;
    HttpLimits limits;
    // Before the loop: connections still queued in it at its end leave
    // their counts here.
    std::mutex lock; // guards what follows
    std::map<std::string, int> perSource;
    std::map<ConnectionBase *, std::weak_ptr<ConnectionBase>> connections;
    std::atomic<bool> stopping{false};
    std::atomic<int> streams{0};

    // Only the thread in Serve runs the loop, so its handlers do not overlap and the fields of a
    // connection need no lock.
    net::io_context loop{1};
    tcp::acceptor acceptor{loop};
    net::steady_timer acceptPause{loop};
    std::optional<net::ssl::context> tls;
    std::vector<std::weak_ptr<ConnectionBase>> streamList; // loop thread only
    // After the loop: they are joined before it goes.
    net::thread_pool serviceLane{kServiceThreads};
    net::thread_pool passwordLane{kPasswordThreads};
};

namespace {

// A request goes through Start, ReadHeader, ReadBody if it has one, Dispatch and Write; with TLS a
// check and a handshake come first. Write leads back to ReadHeader when the connection is kept, or
// else to Linger and Close. StartStream leaves this cycle for good: from then on the connection
// only sends messages.
template <class Stream> class Connection : public ConnectionBase {
public:
    static constexpr bool kTls = !std::is_same<Stream, beast::tcp_stream>::value;

    template <class... Args>
    Connection(HttpServer::Impl &s, std::string addr, std::string src, Args &&...args)
        : server(s), address(std::move(addr)), source(std::move(src)),
          stream(std::forward<Args>(args)...)
    {
    }
    // Runs when the last handler lets go, not when the socket closes, so a closed connection
    // counts towards the limits until then. Forget takes the server's lock, so the last reference
    // must not be dropped while that lock is held.
    ~Connection() override
    {
        if (isStream)
            --server.streams;
        server.Forget(this, source);
    }

    void Start() override
    {
        // One deadline for the TLS check, the handshake and the whole request. Bytes that arrive
        // do not renew it, so sending slowly gains no time.
        Lowest().expires_after(server.limits.requestDeadline);
        if constexpr (kTls) {
            // The check leaves the bytes it has read in `buffer`. Handshake and AnswerPlainOnTls
            // must both go on from that buffer, or the start of what the client sent would be
            // lost.
            beast::async_detect_ssl(Lowest(), buffer, [self = Self()](error_code ec, bool isTls) {
                if (ec)
                    return self->Close();
                if (!isTls)
                    return self->AnswerPlainOnTls();
                self->Handshake();
            });
        } else {
            ReadHeader();
        }
    }

    void Close() override
    {
        // Errors are ignored, so closing twice is allowed. Operations still pending end with an
        // error, and their handlers then let the connection go.
        error_code ignored;
        Lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        Lowest().close();
    }

    void Send(uint64_t version, const std::shared_ptr<const std::string> &message) override
    {
        // After version 7 has been shown, 6 and 7 are dropped. One message at most waits behind a
        // running write, and a newer one takes its place, so a slow client skips what lies
        // between. Each message must therefore make sense without those before it.
        if (!isStream || (version != 0 && version <= shown))
            return;
        if (version == 0 && pending)
            return; // a message on its way says as much as a comment
        pending = message;
        if (version != 0)
            pendingVersion = version;
        // Two writes must not overlap on one stream. If one is running, its handler calls
        // WriteNext, which picks up what is pending.
        if (!writing)
            WriteNext();
    }

    // A connection that is no stream, or a stream that came without a test, counts as wanted, so
    // SweepStreams leaves it open.
    bool Wanted() override { return !isStream || !wanted || wanted(); }

private:
    std::shared_ptr<Connection> Self()
    {
        return std::static_pointer_cast<Connection>(shared_from_this());
    }
    beast::tcp_stream &Lowest() { return beast::get_lowest_layer(stream); }

    void Handshake()
    {
        if constexpr (kTls) {
            stream.async_handshake(net::ssl::stream_base::server, buffer.data(),
                                   [self = Self()](error_code ec, size_t used) {
                                       if (ec)
                                           return self->Close();
                                       // These bytes belonged to the handshake; left in the buffer
                                       // they would be parsed as the start of a request.
                                       self->buffer.consume(used);
                                       self->ReadHeader();
                                   });
        }
    }

    // A browser that typed http:// for this HTTPS port: a short answer in
    // plain text, after its request has come (within the same limits).
    void AnswerPlainOnTls()
    {
        parser.emplace();
        parser->header_limit(static_cast<uint32_t>(server.limits.mostHeaderBytes));
        http::async_read_header(Lowest(), buffer, *parser, [self = Self()](error_code ec, size_t) {
            // Other read errors still get the answer, just without the host's name.
            if (ec == beast::error::timeout)
                return self->Close();
            const std::string host = ec ? "" : std::string(self->parser->get()[http::field::host]);
            // The name comes from the request and is repeated in the answer, so one with line
            // breaks, spaces, quotes, angle brackets or a backslash gives way to fixed words.
            const bool safeHost =
                !host.empty() && host.find_first_of("\r\n \"<>'\\") == std::string::npos;
            std::string text = "This port speaks HTTPS only: open https://" +
                               (safeHost ? host : std::string("this address")) + "/ instead.\n";
            // The write does not copy the text; its handler shares ownership, so the text lasts
            // until the write is done.
            auto reply = std::make_shared<std::string>(
                "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                "Content-Length: " +
                std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text);
            self->Lowest().expires_after(self->server.limits.writeDeadline);
            net::async_write(self->Lowest(), net::buffer(*reply),
                             [self, reply](error_code, size_t) { self->Linger(); });
        });
    }

    void ReadHeader()
    {
        // A parser reads a single message, so each request gets a new one. `buffer` is kept, since
        // it may already hold the start of the next request.
        parser.emplace();
        parser->header_limit(static_cast<uint32_t>(server.limits.mostHeaderBytes));
        parser->body_limit(server.limits.mostBodyBytes);
        http::async_read_header(stream, buffer, *parser,
                                [self = Self()](error_code ec, size_t) { self->OnHeader(ec); });
    }

    // Whether `ec` is the client's fault in what it sent, with the answer.
    bool Refusal(error_code ec)
    {
        if (ec == http::error::header_limit) {
            Refuse(431, "the request's headers are too large");
            return true;
        }
        if (ec == http::error::body_limit) {
            Refuse(413, "the request's body is too large");
            return true;
        }
        if (ec.category() == http::make_error_code(http::error::header_limit).category() ||
            ec == http::error::partial_message) {
            // The client has gone, between requests or in the middle of one, so there is nobody to
            // answer. Timeouts and socket errors are of another category and reach the last
            // return.
            if (ec == http::error::end_of_stream || ec == http::error::partial_message)
                return false;
            Refuse(400, "the request is not HTTP/1.1 as this server reads it");
            return true;
        }
        return false;
    }

    void OnHeader(error_code ec)
    {
        if (ec) {
            if (!Refusal(ec))
                Close();
            return;
        }
        const auto &header = parser->get();
        // The parser's limit is on bytes; this one is on the number of header fields.
        if (static_cast<size_t>(std::distance(header.begin(), header.end())) >
            server.limits.mostHeaders)
            return Refuse(431, "the request has too many headers");
        // Nothing follows the header, as with a usual GET.
        if (parser->is_done())
            return Dispatch();
        // Such a client holds its body back until it gets this line. The text is static because
        // the write does not copy it.
        if (beast::iequals(header[http::field::expect], "100-continue")) {
            static const std::string go = "HTTP/1.1 100 Continue\r\n\r\n";
            net::async_write(stream, net::buffer(go), [self = Self()](error_code ec2, size_t) {
                if (ec2)
                    return self->Close();
                self->ReadBody();
            });
            return;
        }
        ReadBody();
    }

    void ReadBody()
    {
        http::async_read(stream, buffer, *parser, [self = Self()](error_code ec, size_t) {
            if (ec) {
                if (!self->Refusal(ec))
                    self->Close();
                return;
            }
            self->Dispatch();
        });
    }

    void Dispatch()
    {
        // The request is in: no deadline while the answer is worked out.
        Lowest().expires_never();
        const auto &message = parser->get();
        // Gone when this method returns, so work put off for later must have its own copies of
        // what it needs.
        HttpRequest request;
        request.method = std::string(message.method_string());
        const std::string target(message.target());
        const size_t question = target.find('?');
        request.path = target.substr(0, question);
        request.query = question == std::string::npos ? "" : target.substr(question + 1);
        for (const auto &field : message)
            request.headers.emplace_back(std::string(field.name_string()),
                                         std::string(field.value()));
        request.body = message.body();
        request.remoteAddress = address;
        // Kept in the connection because Write may run long after this, once a worker has
        // finished.
        keepAlive = message.keep_alive();
        head = message.method() == http::verb::head;

        // Runs on the loop thread: while it works, no other connection moves. Slow work belongs in
        // `later`.
        HttpAnswer answer = server.handler.Answer(request);
        if (answer.stream)
            return StartStream(answer);
        if (!answer.later)
            return Write(answer.response);
        // The worker only computes the response. Write touches the connection's fields and socket,
        // so it is posted back to the loop thread, and `self` keeps the connection alive on the
        // way there and back.
        server.RunLater(answer.lane, [self = Self(), later = std::move(answer.later)]() mutable {
            HttpResponse response = later();
            auto &loop = self->server.loop;
            net::post(loop, [self = std::move(self), response = std::move(response)] {
                self->Write(response);
            });
        });
    }

    // insert adds a field without replacing one, so a header given both in common and by the
    // response is sent twice. The content type is set instead, and replaces an earlier one.
    void Fill(http::response<http::string_body> &out, const HttpResponse &in)
    {
        out.result(static_cast<unsigned>(in.status));
        out.version(11);
        for (const auto &h : server.handler.CommonHeaders())
            out.insert(h.first, h.second);
        for (const auto &h : in.headers)
            out.insert(h.first, h.second);
        if (!in.contentType.empty())
            out.set(http::field::content_type, in.contentType);
        // The connection stays open only if both the client and the response allow it; Write reads
        // the result back from the answer.
        out.keep_alive(keepAlive && !in.close);
    }

    void Write(const HttpResponse &response)
    {
        // A member, not a local, because the write refers to it until its handler runs.
        answer = {};
        Fill(answer, response);
        // Set from the full body even for HEAD, which gets the length a GET would have but no
        // bytes.
        answer.content_length(response.body.size());
        if (!head)
            answer.body() = response.body;
        Lowest().expires_after(server.limits.writeDeadline);
        http::async_write(stream, answer, [self = Self()](error_code ec, size_t) {
            if (ec)
                return self->Close();
            if (!self->answer.keep_alive())
                return self->Linger();
            // The deadline for the next request starts here, so it also limits how long a kept
            // connection may sit idle.
            self->Lowest().expires_after(self->server.limits.requestDeadline);
            self->ReadHeader();
        });
    }

    void Refuse(int status, const std::string &why)
    {
        // After a request that could not be read, it is not known where the next one would begin,
        // so the connection cannot be kept.
        keepAlive = false;
        HttpResponse response;
        response.status = status;
        response.contentType = "application/json";
        response.body = RefusalJson(why);
        response.close = true;
        Write(response);
    }

    // Ends the connection after an answer: sends no more, and drops what the
    // client still sends for a moment so that the answer reaches it.
    void Linger()
    {
        error_code ignored;
        Lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        // Set once and not renewed by Drain, so the reads together get this one span, or end
        // earlier at kMostLingerBytes.
        Lowest().expires_after(kLinger);
        Drain();
    }

    void Drain()
    {
        // Reads the socket below TLS: the bytes are thrown away, so they need no decrypting.
        Lowest().async_read_some(net::buffer(scratch), [self = Self()](error_code ec, size_t n) {
            self->drained += n;
            if (ec || self->drained > kMostLingerBytes)
                return self->Close();
            self->Drain();
        });
    }

    void StartStream(HttpAnswer &start)
    {
        // Set together with the count below, as the destructor takes one off the count whenever
        // this is set.
        isStream = true;
        ++server.streams;
        wanted = std::move(start.streamWanted);
        shown = start.streamVersion;
        server.streamList.push_back(Self());

        http::response<http::string_body> header;
        Fill(header, start.response);
        // A stream has no length known beforehand, so each message goes out as a chunk of its own.
        header.chunked(true);
        std::ostringstream text;
        text << header.base();
        streamHead = text.str();
        // The response's body is the stream's first message and goes out after the head. A newer
        // message that arrives before then takes its place.
        pending = std::make_shared<const std::string>(start.response.body);
        // Holds Send back from writing until the head is out.
        writing = true;
        Lowest().expires_after(server.limits.writeDeadline);
        net::async_write(stream, net::buffer(streamHead), [self = Self()](error_code ec, size_t) {
            if (ec)
                return self->Close();
            self->writing = false;
            self->Lowest().expires_never();
            self->Watch();
            self->WriteNext();
        });
    }

    // A browser sends nothing more on its stream: anything it does send,
    // or its close, ends the stream at once.
    void Watch()
    {
        stream.async_read_some(net::buffer(scratch),
                               [self = Self()](error_code, size_t) { self->Close(); });
    }

    void WriteNext()
    {
        if (!pending)
            return;
        std::ostringstream chunk;
        // A chunk is its size in hex, a line break, the data and a line break: a message of 26
        // bytes starts with `1a`.
        chunk << std::hex << pending->size() << "\r\n" << *pending << "\r\n";
        chunkText = chunk.str();
        pending.reset();
        // A comment leaves pendingVersion as it was, so the maximum keeps `shown` from going back.
        // It counts as shown when the write starts, so a repeat that arrives during the write is
        // dropped.
        shown = std::max(shown, pendingVersion);
        writing = true;
        Lowest().expires_after(server.limits.writeDeadline);
        net::async_write(stream, net::buffer(chunkText), [self = Self()](error_code ec, size_t) {
            self->writing = false;
            if (ec)
                return self->Close();
            self->Lowest().expires_never();
            self->WriteNext();
        });
    }

    HttpServer::Impl &server;
    const std::string address, source;
    Stream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    http::response<http::string_body> answer;
    bool keepAlive = false;
    bool head = false;
    std::array<char, 512> scratch{};
    size_t drained = 0;

    bool isStream = false;
    std::function<bool()> wanted;
    uint64_t shown = 0, pendingVersion = 0;
    std::shared_ptr<const std::string> pending;
    bool writing = false;
    std::string streamHead, chunkText;
};

using PlainConnection = Connection<beast::tcp_stream>;
using TlsConnection = Connection<beast::ssl_stream<beast::tcp_stream>>;

} // namespace

void HttpServer::Impl::Accept()
{
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        // Serve has closed the acceptor, or the wait was cancelled: returning without a new accept
        // ends the chain.
        if (ec == net::error::operation_aborted || !acceptor.is_open())
            return;
        if (ec) {
            // Out of files, most likely: pause rather than spin.
            acceptPause.expires_after(std::chrono::milliseconds(100));
            acceptPause.async_wait([this](error_code waitEc) {
                if (!waitEc)
                    Accept();
            });
            return;
        }
        Admit(std::move(socket));
        Accept();
    });
}

void HttpServer::Impl::Admit(tcp::socket socket)
{
    error_code ec;
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec)
        return;
    net::ip::address from = remote.address();
    // An IPv4 client that comes in through an IPv6 socket gets its plain IPv4 form, so it is
    // counted the same either way.
    if (from.is_v6() && from.to_v6().is_v4_mapped())
        from = net::ip::make_address_v4(net::ip::v4_mapped, from.to_v6());
    const std::string address = from.to_string();
    const std::string source = SourceOf(address);
    {
        std::lock_guard<std::mutex> hold(lock);
        // The lookup creates an entry of 0 for a new source; a refusal erases it again, so that
        // refused sources do not pile up in the map.
        int &mine = perSource[source];
        if (stopping || static_cast<int>(connections.size()) >= limits.mostConnections ||
            mine >= limits.mostPerSource) {
            if (mine == 0)
                perSource.erase(source);
            // Refused at once: a reset, so nothing waits on either side.
            socket.set_option(net::socket_base::linger(true, 0), ec);
            socket.close(ec);
            return;
        }
        // Counted before the connection exists; its destructor gives the place back through
        // Forget.
        ++mine;
    }
    std::shared_ptr<ConnectionBase> connection;
    if (tls)
        connection =
            std::make_shared<TlsConnection>(*this, address, source, std::move(socket), *tls);
    else
        connection = std::make_shared<PlainConnection>(*this, address, source, std::move(socket));
    {
        std::lock_guard<std::mutex> hold(lock);
        // A weak pointer, so the map does not keep the connection alive. What does, after this
        // method, is the operation that Start begins.
        connections[connection.get()] = connection;
    }
    connection->Start();
}

// Called from the connection's destructor. A source whose count falls to 0 is removed, so the map
// holds only sources with connections.
void HttpServer::Impl::Forget(ConnectionBase *connection, const std::string &source)
{
    std::lock_guard<std::mutex> hold(lock);
    connections.erase(connection);
    auto found = perSource.find(source);
    if (found != perSource.end() && --found->second <= 0)
        perSource.erase(found);
}

void HttpServer::Impl::RunLater(HttpAnswer::Lane lane, std::function<void()> work)
{
    net::post(lane == HttpAnswer::PASSWORD ? passwordLane : serviceLane, std::move(work));
}

HttpServer::HttpServer(HttpHandler &handler, HttpLimits limits) : impl(new Impl(handler, limits))
{
}

// Needed when Serve never ran; after Serve both pools are joined already and this returns at once.
HttpServer::~HttpServer()
{
    impl->serviceLane.join();
    impl->passwordLane.join();
}

bool HttpServer::UseTls(const std::string &certFile, const std::string &keyFile, std::string &error)
{
    std::ifstream keyText(keyFile);
    const std::string key((std::istreambuf_iterator<char>(keyText)),
                          std::istreambuf_iterator<char>());
    // Looks for the word that PEM files carry when the key is encrypted, to give a clear reason
    // instead of the general error further down.
    if (key.find("ENCRYPTED") != std::string::npos) {
        error = "HTTPS: the key " + keyFile +
                " is protected by a passphrase, which zel-web cannot ask for: store it without "
                "one (openssl pkey -in KEY -out NEW_KEY), readable only by zel-web's user";
        return false;
    }
    impl->tls.emplace(net::ssl::context::tls_server);
    net::ssl::context &context = *impl->tls;
    error_code ec;
    context.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                            net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                            net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use,
                        ec);
    // Never a prompt on the terminal, whatever the key holds.
    context.set_password_callback(
        [](size_t, net::ssl::context::password_purpose) { return std::string(); }, ec);
    context.use_certificate_chain_file(certFile, ec);
    if (!ec)
        context.use_private_key_file(keyFile, net::ssl::context::pem, ec);
    // Both files may load and still not belong together, so the pair is checked as well. On
    // failure the context is dropped, because Admit chooses TLS by whether there is one.
    if (ec || SSL_CTX_check_private_key(context.native_handle()) != 1) {
        impl->tls.reset();
        error = "HTTPS: the certificate " + certFile + " or the key " + keyFile +
                " cannot be used (PEM files, the key matching the certificate)";
        return false;
    }
    return true;
}

bool HttpServer::Bind(const std::string &host, int wanted, std::string &error)
{
    // Room for the connections: the soft file limit up to the hard one.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        // With a hard limit of 4096 or more the soft one is raised to 4096, which leaves 4096 - 64
        // = 4032 as the ceiling for connections. A smaller limit set by the caller stays, but the
        // result is at least 16.
        const rlim_t want = std::min<rlim_t>(files.rlim_max, 4096);
        if (files.rlim_cur < want) {
            files.rlim_cur = want;
            setrlimit(RLIMIT_NOFILE, &files);
            // Read again because raising the limit may have failed; the count below must rest on
            // what is really in force.
            getrlimit(RLIMIT_NOFILE, &files);
        }
        impl->limits.mostConnections =
            std::max(16, std::min(impl->limits.mostConnections,
                                  static_cast<int>(files.rlim_cur) - kSpareFiles));
    }
    const std::string where = wanted == 0 ? host : host + ":" + std::to_string(wanted);
    error_code ec;
    tcp::resolver resolver(impl->loop);
    const auto found = resolver.resolve(host, std::to_string(wanted), tcp::resolver::passive, ec);
    if (ec || found.empty()) {
        error = "cannot listen on " + where + " (" + ec.message() + ")";
        return false;
    }
    // Only the first address found is used, even if the host has several.
    const tcp::endpoint endpoint = found.begin()->endpoint();
    tcp::acceptor &acceptor = impl->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    // SO_REUSEADDR for a quick restart; never SO_REUSEPORT, which would let a
    // second program of the same user take a share of the connections.
    if (!ec)
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "cannot listen on " + where + " (" + strerror(ec.value()) + ")";
        error_code ignored;
        acceptor.close(ignored);
        return false;
    }
    // Asked of the socket, since with `wanted` 0 the system picks the port.
    port = acceptor.local_endpoint(ec).port();
    return true;
}

// Blocks until Stop. After that the loop no longer runs, so this thread may touch the connections
// and the stream list itself.
void HttpServer::Serve()
{
    impl->Accept();
    impl->loop.run();

    impl->stopping = true;
    error_code ignored;
    impl->acceptor.close(ignored);
    impl->acceptPause.cancel();
    // Filled under the lock but closed and released outside it: dropping a last reference runs
    // Forget, which takes the same lock and would hang.
    std::vector<std::shared_ptr<ConnectionBase>> open;
    {
        std::lock_guard<std::mutex> hold(impl->lock);
        for (auto &c : impl->connections)
            if (auto connection = c.second.lock())
                open.push_back(connection);
    }
    for (auto &connection : open)
        connection->Close();
    open.clear();
    impl->streamList.clear();
    // What is queued for the workers is dropped; what runs ends with the
    // program's shutdown (a switch) or soon (a password check).
    impl->serviceLane.stop();
    impl->passwordLane.stop();
    impl->serviceLane.join();
    impl->passwordLane.join();
    // The closed connections' handlers run once more and let them go.
    impl->loop.restart();
    // Bounded, so that a handler that does not finish cannot hold up the end for longer than half
    // a second.
    impl->loop.run_for(std::chrono::milliseconds(500));
}

void HttpServer::Stop()
{
    // Leaves queued handlers unrun; Serve restarts the loop for a moment to run them.
    impl->stopping = true;
    impl->loop.stop();
}

void HttpServer::Publish(uint64_t version, std::shared_ptr<const std::string> message)
{
    // Posted, because the stream list and the connections belong to the loop thread. The streams
    // share one copy of the message.
    net::post(impl->loop, [this, version, message = std::move(message)] {
        for (auto &weak : impl->streamList)
            if (auto stream = weak.lock())
                stream->Send(version, message);
    });
}

void HttpServer::Ping(std::shared_ptr<const std::string> comment)
{
    // Version 0 passes the version check in Send but gives way to a message already waiting.
    Publish(0, std::move(comment));
}

void HttpServer::SweepStreams()
{
    net::post(impl->loop, [this] {
        auto &list = impl->streamList;
        // A closed stream stays in the list until its last handler has gone; a later sweep then
        // finds the pointer expired and erases it.
        for (auto it = list.begin(); it != list.end();) {
            auto stream = it->lock();
            if (!stream) {
                it = list.erase(it);
                continue;
            }
            if (!stream->Wanted())
                stream->Close();
            ++it;
        }
    });
}

// Bind may have changed mostConnections to suit the file limit, so read this after Bind.
const HttpLimits &HttpServer::Limits() const
{
    return impl->limits;
}

int HttpServer::OpenStreams() const
{
    return impl->streams.load();
}

// Includes connections that are closed but still have handlers to run.
int HttpServer::OpenConnections() const
{
    std::lock_guard<std::mutex> hold(impl->lock);
    return static_cast<int>(impl->connections.size());
}
