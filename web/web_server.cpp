// Routes, guards and the event stream.
#include "web_server.h"

#include <arpa/inet.h>
#include <string.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "page_files.h"
#include "password_hash.h"
#include "service_log.h"
#include "web_service.h"

namespace {

const char kCookie[] = "zel_web_session";
// Event streams open at once; each holds one of the server's threads.
constexpr int kMostStreams = 32;
constexpr int kThreads = kMostStreams + 8;
// A comment on a quiet stream now and then, so a gone browser is noticed.
constexpr std::chrono::seconds kKeepAlive{15};
// How soon an open stream notices that its session has ended.
constexpr std::chrono::milliseconds kSessionCheck{500};

void Json(httplib::Response &res, int status, const nlohmann::json &body)
{
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    "application/json");
}

void Refuse(httplib::Response &res, int status, const std::string &why)
{
    Json(res, status, {{"error", why}});
}

void Redirect(httplib::Response &res, const std::string &to)
{
    res.status = 303;
    res.set_header("Location", to);
}

std::string CookieValue(const httplib::Request &req, const std::string &name)
{
    const std::string header = req.get_header_value("Cookie");
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find(';', at);
        if (end == std::string::npos)
            end = header.size();
        std::string item = header.substr(at, end - at);
        const size_t first = item.find_first_not_of(' ');
        item = first == std::string::npos ? "" : item.substr(first);
        if (item.compare(0, name.size() + 1, name + "=") == 0)
            return item.substr(name.size() + 1);
        at = end + 1;
    }
    return "";
}

// The host part of a Host header: "[::1]:8080" gives "::1".
std::string HostName(const std::string &host)
{
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        return close == std::string::npos ? "" : host.substr(1, close - 1);
    }
    return host.substr(0, host.find(':'));
}

// Whom failed logins are counted for: the address, or for IPv6 its /64,
// which one host may fill with addresses of its own.
std::string LoginSource(const std::string &address)
{
    in6_addr v6;
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1 || IN6_IS_ADDR_V4MAPPED(&v6))
        return address;
    memset(v6.s6_addr + 8, 0, 8);
    char text[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, &v6, text, sizeof text) ? std::string(text) + "/64" : address;
}

bool ParseLine(const std::string &text, int &line)
{
    if (text.empty() || text.size() > 2 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    line = std::stoi(text);
    return true;
}

// A controller id as the page writes it: 1 to 8 hex digits.
bool ParseId(const std::string &text, int &id)
{
    if (text.empty() || text.size() > 8 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    id = static_cast<int>(std::stoul(text, nullptr, 16));
    return true;
}

} // namespace

struct WebServer::Caller {
    std::string token;
    std::string csrf;
    bool authenticated = false;
};

WebServer::WebServer(WebService &s, const WebConfig &c)
    : service(s), config(c), needsLogin(!c.passwordHash.empty()),
      sessions(std::chrono::minutes(c.sessionMinutes))
{
    if (config.Tls())
        server.reset(new httplib::SSLServer(config.certFile.c_str(), config.keyFile.c_str()));
    else
        server.reset(new httplib::Server);
    server->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    // The library's default also sets SO_REUSEPORT, which would let a second
    // zel-web (or any program of the same user) listen on the same port
    // and take a share of the connections: only SO_REUSEADDR, for a quick
    // restart.
    server->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server->set_payload_max_length(64 * 1024);
    server->set_default_headers({
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
         "connect-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "same-origin"},
        {"X-Frame-Options", "DENY"},
        {"Cache-Control", "no-store"},
    });
    Routes();
}

WebServer::~WebServer() = default;

bool WebServer::Bind(std::string &error)
{
    if (config.Tls() && !server->is_valid()) {
        error = "HTTPS: the certificate " + config.certFile + " or the key " + config.keyFile +
                " cannot be used (PEM files, the key matching the certificate)";
        return false;
    }
    if (config.port == 0) {
        port = server->bind_to_any_port(config.host);
        if (port < 0) {
            error = "cannot listen on " + config.host;
            return false;
        }
        return true;
    }
    if (!server->bind_to_port(config.host, config.port)) {
        error = "cannot listen on " + config.host + ":" + std::to_string(config.port) + " (" +
                strerror(errno) + ")";
        return false;
    }
    port = config.port;
    return true;
}

void WebServer::Serve()
{
    server->listen_after_bind();
}

void WebServer::Stop()
{
    server->stop();
}

void WebServer::SetCookie(httplib::Response &res, const std::string &token, bool clear) const
{
    std::string cookie = std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
    if (config.Tls())
        cookie += "; Secure";
    if (clear)
        cookie += "; Max-Age=0";
    res.set_header("Set-Cookie", cookie);
}

bool WebServer::HostAllowed(const httplib::Request &req) const
{
    // With a password the session guards the page; without one only names
    // of this computer may reach it (no page elsewhere can rebind its DNS
    // name to it).
    return needsLogin || IsLoopbackHost(HostName(req.get_header_value("Host")));
}

bool WebServer::SameOrigin(const httplib::Request &req) const
{
    const std::string origin = req.get_header_value("Origin");
    if (!origin.empty())
        return origin == (config.Tls() ? "https://" : "http://") + req.get_header_value("Host");
    const std::string site = req.get_header_value("Sec-Fetch-Site");
    return site.empty() || site == "same-origin" || site == "none";
}

bool WebServer::SessionOf(const httplib::Request &req, httplib::Response &res, Caller &caller,
                          bool create)
{
    caller.token = CookieValue(req, kCookie);
    if (sessions.Find(caller.token, caller.authenticated, caller.csrf))
        return true;
    if (!create || needsLogin)
        return false;
    const Sessions::Started started = sessions.Start(false);
    if (started.token.empty())
        return false;
    caller.token = started.token;
    caller.csrf = started.csrf;
    SetCookie(res, started.token);
    return true;
}

bool WebServer::MayRead(const httplib::Request &req, httplib::Response &res, Caller &caller)
{
    if (!HostAllowed(req)) {
        Refuse(res, 403, "this page answers to the names of this computer only");
        return false;
    }
    const bool has = SessionOf(req, res, caller, true);
    if (needsLogin && (!has || !caller.authenticated)) {
        Refuse(res, 401, "log in first");
        return false;
    }
    if (!has) {
        Refuse(res, 500, "no session could be made");
        return false;
    }
    return true;
}

bool WebServer::MayChange(const httplib::Request &req, httplib::Response &res, Caller &caller)
{
    if (!HostAllowed(req)) {
        Refuse(res, 403, "this page answers to the names of this computer only");
        return false;
    }
    if (!SameOrigin(req)) {
        Refuse(res, 403, "the request comes from another site");
        return false;
    }
    const bool has = SessionOf(req, res, caller, false);
    if (needsLogin && (!has || !caller.authenticated)) {
        Refuse(res, 401, "log in first");
        return false;
    }
    if (!has || !SameSecret(req.get_header_value("X-CSRF-Token"), caller.csrf)) {
        Refuse(res, 403, "the page's token is missing or stale: reload the page");
        return false;
    }
    return true;
}

void WebServer::ServeFile(const char *name, httplib::Response &res) const
{
    const PageFile *file = FindPageFile(name);
    if (!file) {
        Refuse(res, 404, "no such file");
        return;
    }
    res.set_content(reinterpret_cast<const char *>(file->data), file->size, file->contentType);
}

void WebServer::Routes()
{
    server->Get("/", [this](const httplib::Request &req, httplib::Response &res) {
        Caller caller;
        if (!HostAllowed(req)) {
            Refuse(res, 403, "this page answers to the names of this computer only");
            return;
        }
        const bool has = SessionOf(req, res, caller, true);
        if (needsLogin && (!has || !caller.authenticated))
            Redirect(res, "/login");
        else
            ServeFile("index.html", res);
    });
    server->Get("/login", [this](const httplib::Request &, httplib::Response &res) {
        if (needsLogin)
            ServeFile("login.html", res);
        else
            Redirect(res, "/");
    });
    server->Post("/login",
                 [this](const httplib::Request &req, httplib::Response &res) { Login(req, res); });
    server->Post("/logout",
                 [this](const httplib::Request &req, httplib::Response &res) { Logout(req, res); });
    server->Get(R"(/(app\.js|login\.js|style\.css|icon\.svg))",
                [this](const httplib::Request &req, httplib::Response &res) {
                    ServeFile(req.matches[1].str().c_str(), res);
                });
    server->Get("/api/session", [this](const httplib::Request &req, httplib::Response &res) {
        Caller caller;
        if (MayRead(req, res, caller))
            Json(res, 200, {{"csrf", caller.csrf}, {"login", needsLogin}});
    });
    server->Get("/api/state", [this](const httplib::Request &req, httplib::Response &res) {
        Caller caller;
        if (MayRead(req, res, caller))
            res.set_content(*service.Latest().json, "application/json");
    });
    server->Get("/api/history", [this](const httplib::Request &req, httplib::Response &res) {
        SensorHistory(req, res);
    });
    server->Get("/api/events",
                [this](const httplib::Request &req, httplib::Response &res) { Events(req, res); });
    const char *outputRoute = R"(/api/controllers/([^/]+)/outputs/([^/]+))";
    server->Post(outputRoute, [this](const httplib::Request &req, httplib::Response &res) {
        SwitchLine(req, res);
    });
    // A link or a prefetch must never switch anything.
    server->Get(outputRoute, [](const httplib::Request &, httplib::Response &res) {
        res.set_header("Allow", "POST");
        Refuse(res, 405, "switching is a POST");
    });
    server->set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty())
            Refuse(res, res.status, res.status == 404 ? "no such page" : "refused");
    });
}

void WebServer::Login(const httplib::Request &req, httplib::Response &res)
{
    if (!needsLogin) {
        Redirect(res, "/");
        return;
    }
    if (!SameOrigin(req)) {
        Refuse(res, 403, "the request comes from another site");
        return;
    }
    std::chrono::seconds wait{0};
    const std::string source = LoginSource(req.remote_addr);
    if (!sessions.LoginAllowed(source, wait)) {
        Redirect(res, "/login?wait=" + std::to_string(wait.count()));
        return;
    }
    if (!PasswordMatches(req.get_param_value("password"), config.passwordHash)) {
        sessions.LoginFailed(source);
        LogWarning("failed login from " + req.remote_addr);
        Redirect(res, "/login?failed=1");
        return;
    }
    sessions.LoginSucceeded(source);
    // A new session at every login: a token set before cannot be carried in.
    const std::string old = CookieValue(req, kCookie);
    if (!old.empty())
        sessions.End(old);
    const Sessions::Started started = sessions.Start(true);
    if (started.token.empty()) {
        Refuse(res, 500, "no session could be made");
        return;
    }
    LogInfo("login from " + req.remote_addr);
    SetCookie(res, started.token);
    Redirect(res, "/");
}

void WebServer::Logout(const httplib::Request &req, httplib::Response &res)
{
    Caller caller;
    if (!MayChange(req, res, caller))
        return;
    sessions.End(caller.token);
    SetCookie(res, "", true);
    Json(res, 200, {{"login", needsLogin}});
}

void WebServer::Events(const httplib::Request &req, httplib::Response &res)
{
    Caller caller;
    if (!MayRead(req, res, caller))
        return;
    if (++streams > kMostStreams) {
        --streams;
        Refuse(res, 503, "too many pages open at once");
        return;
    }
    auto last = std::make_shared<uint64_t>(0);
    const std::string token = caller.token;
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, last, token](size_t, httplib::DataSink &sink) {
            const auto quietUntil = std::chrono::steady_clock::now() + kKeepAlive;
            for (;;) {
                const Snapshot snapshot =
                    *last == 0 ? service.Latest() : service.WaitNewer(*last, kSessionCheck);
                bool authenticated = false;
                std::string csrf;
                // A stream ends with its session (logout, expiry) and the program.
                if (service.ShuttingDown() || !sessions.Find(token, authenticated, csrf, false))
                    return false;
                std::string message;
                if (snapshot.version != *last)
                    message = "id: " + std::to_string(snapshot.version) +
                              "\nevent: state\ndata: " + *snapshot.json + "\n\n";
                else if (std::chrono::steady_clock::now() >= quietUntil)
                    message = ": still here\n\n";
                else
                    continue;
                *last = snapshot.version;
                return sink.write(message.data(), message.size());
            }
        },
        [this](bool) { --streams; });
}

void WebServer::SwitchLine(const httplib::Request &req, httplib::Response &res)
{
    Caller caller;
    if (!MayChange(req, res, caller))
        return;
    const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("on") ||
        !body["on"].is_boolean()) {
        Refuse(res, 400, "the body is {\"on\": true} or {\"on\": false}");
        return;
    }
    const std::string key = req.matches[1].str();
    int line = -1;
    if (!ParseLine(req.matches[2].str(), line)) {
        Refuse(res, 404, "controller " + key + " has no output line " + req.matches[2].str());
        return;
    }
    const SwitchResult result = service.Switch(key, line, body["on"].get<bool>());
    switch (result.outcome) {
    case SwitchResult::DONE:
        Json(res, 200, {{"state", result.state}});
        return;
    case SwitchResult::FAILED:
        Json(res, 502, {{"error", result.why}, {"state", result.state}});
        return;
    case SwitchResult::NO_CONTROLLER:
    case SwitchResult::NO_LINE:
        Refuse(res, 404, result.why);
        return;
    case SwitchResult::INPUT_LINE:
        Refuse(res, 409, result.why);
        return;
    default:
        Refuse(res, 503, result.why);
        return;
    }
}

void WebServer::SensorHistory(const httplib::Request &req, httplib::Response &res)
{
    Caller caller;
    if (!MayRead(req, res, caller))
        return;
    const std::string text = req.get_param_value("id");
    int id = 0;
    if (!ParseId(text, id)) {
        Refuse(res, 400, "the id is a controller's id in hex, as 1e61");
        return;
    }
    const HistoryAnswer answer = service.History(id);
    switch (answer.outcome) {
    case HistoryAnswer::DONE:
        res.set_content(answer.json, "application/json");
        return;
    case HistoryAnswer::NO_CONTROLLER:
        Refuse(res, 404, "no controller " + text + " here");
        return;
    default:
        Refuse(res, 503, "zel-web is stopping");
        return;
    }
}
