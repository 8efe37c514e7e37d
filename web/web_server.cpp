// Routes, guards and the event streams' pump.
#include "web_server.h"

#include <nlohmann/json.hpp>

#include "metrics_text.h"
#include "page_files.h"
#include "password_hash.h"
#include "service_log.h"
#include "web_service.h"

namespace {

// SetCookie writes this name and CookieValue looks for it; changing it leaves browsers with a
// cookie that is no longer read, so they need a new session.
const char kCookie[] = "zel_web_session";
// A comment on a quiet stream now and then, so a gone browser is noticed.
constexpr std::chrono::seconds kKeepAlive{15};
// How soon an open stream notices that its session has ended.
constexpr std::chrono::milliseconds kSessionCheck{500};
// How long the pump waits for a newer snapshot before it looks at the rest.
constexpr std::chrono::milliseconds kPumpTurn{250};

// Text from elsewhere may hold invalid UTF-8, on which dump throws by default; the replace handler
// puts U+FFFD there instead. The indent of -1 keeps the JSON on one line.
HttpResponse Json(int status, const nlohmann::json &body)
{
    HttpResponse res;
    res.status = status;
    res.contentType = "application/json";
    res.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return res;
}

// Turns `res` into an error but keeps its headers, so a session that SessionOf has just started
// still reaches the browser. The headers must be moved out before `res` is overwritten.
void Refuse(HttpResponse &res, int status, const std::string &why)
{
    HttpResponse refusal = Json(status, {{"error", why}});
    refusal.headers = std::move(res.headers); // a cookie set on the way stays
    res = std::move(refusal);
}

HttpAnswer Now(HttpResponse res)
{
    HttpAnswer answer;
    answer.response = std::move(res);
    return answer;
}

HttpAnswer Refused(int status, const std::string &why)
{
    return Now(Json(status, {{"error", why}}));
}

// 303 makes the browser fetch the target with GET, so a reload after the login form does not post
// the password again.
HttpResponse Redirect(const std::string &to)
{
    HttpResponse res;
    res.status = 303;
    res.Set("Location", to);
    return res;
}

// The work runs after the handler has returned, so it must own what it uses: the callers capture
// copies, not references to the request.
HttpAnswer Later(HttpAnswer::Lane lane, std::function<HttpResponse()> work)
{
    HttpAnswer answer;
    answer.lane = lane;
    answer.later = std::move(work);
    return answer;
}

// Splits the header at semicolons and drops the spaces before each name. In "a=1;
// zel_web_session=abc" the second item matches and gives "abc". The "=" is part of the comparison,
// so a longer name with the same beginning does not match. The first match wins; none gives an
// empty string.
std::string CookieValue(const HttpRequest &req, const std::string &name)
{
    const std::string header = req.Header("Cookie");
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
    // "localhost:8080" gives "localhost"; without a colon find returns npos and the whole text is
    // kept.
    return host.substr(0, host.find(':'));
}

// At most two digits, so stoi can neither throw nor overflow: "7" and "07" both give 7. Whether
// the controller has such a line is left to WebService::Switch.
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
    // "1e61" gives 7777. Eight digits fill 32 bits, so ids from 80000000 up become negative ints.
    id = static_cast<int>(std::stoul(text, nullptr, 16));
    return true;
}

HttpResponse FileResponse(const char *name)
{
    const PageFile *file = FindPageFile(name);
    if (!file)
        return Json(404, {{"error", "no such file"}});
    HttpResponse res;
    res.contentType = file->contentType;
    res.body.assign(reinterpret_cast<const char *>(file->data), file->size);
    return res;
}

// One server-sent event: the blank line at the end completes it. The JSON must hold no raw line
// break, which would cut the data field short. A snapshot without JSON is sent as an empty object.
std::string EventText(const Snapshot &snapshot)
{
    return "id: " + std::to_string(snapshot.version) +
           "\nevent: state\ndata: " + (snapshot.json ? *snapshot.json : std::string("{}")) + "\n\n";
}

} // namespace

// What SessionOf learns about one request's session. Handlers keep it on the stack and pass on the
// parts they need.
struct WebServer::Caller {
    std::string token;
    std::string csrf;
    bool authenticated = false;
};

// needsLogin is settled here from the password hash and decides between two modes: with it
// sessions come from Login, without it SessionOf hands them out by itself.
WebServer::WebServer(WebService &s, const WebConfig &c, HttpLimits limits)
    : service(s), config(c), needsLogin(!c.passwordHash.empty()),
      sessions(std::chrono::minutes(c.sessionMinutes)), http(*this, limits)
{
}

// Calls Stop even if it was called before, so http.Stop must bear a second call. The join matters
// because destroying a joinable thread ends the program, and because the pump uses members of this
// object.
WebServer::~WebServer()
{
    Stop();
    if (pump.joinable())
        pump.join();
}

// Built once and returned by reference. The policy allows scripts and styles from this server's
// own files and no inline ones, so page code belongs in app.js and login.js, not in the HTML.
const std::vector<std::pair<std::string, std::string>> &WebServer::CommonHeaders() const
{
    static const std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
         "connect-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "same-origin"},
        {"X-Frame-Options", "DENY"},
        {"Cache-Control", "no-store"},
    };
    return headers;
}

bool WebServer::Bind(std::string &error)
{
    // TLS is set up before the port is opened, so a bad certificate fails without listening first.
    if (config.Tls() && !http.UseTls(config.certFile, config.keyFile, error))
        return false;
    return http.Bind(config.host, config.port, error);
}

// Blocks until the HTTP server returns. `stopping` is set here as well, because http.Serve may
// return without Stop having been called, and the join would then wait forever.
void WebServer::Serve()
{
    pump = std::thread([this] { Pump(); });
    http.Serve();
    {
        std::lock_guard<std::mutex> hold(pumpLock);
        stopping = true;
    }
    pumpWake.notify_all();
    pump.join();
}

void WebServer::Stop()
{
    {
        // Set under the lock so the pump cannot miss the wake between testing the flag and going
        // to sleep. Taking a mutex also makes this unfit for a signal handler.
        std::lock_guard<std::mutex> hold(pumpLock);
        stopping = true;
    }
    pumpWake.notify_all();
    http.Stop();
}

// Each turn waits for a newer snapshot, publishes it or sends a keep-alive when one is due, then
// sweeps the streams if it is time. It shares only `stopping` with Serve and Stop, under pumpLock;
// the lock is released before the wait for a snapshot, so Stop is not held up by it.
void WebServer::Pump()
{
    using Clock = std::chrono::steady_clock;
    uint64_t last = 0;
    Clock::time_point lastSent = Clock::now(), lastSweep = lastSent;
    const auto comment = std::make_shared<const std::string>(": still here\n\n");
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(pumpLock);
            // A stopped service answers at once: then only the turn's pace.
            if (service.ShuttingDown())
                pumpWake.wait_for(hold, kPumpTurn, [this] { return stopping; });
            if (stopping)
                return;
        }
        const Snapshot snapshot = service.WaitNewer(last, kPumpTurn);
        const Clock::time_point now = Clock::now();
        if (snapshot.version != last && snapshot.json) {
            last = snapshot.version;
            lastSent = now;
            // The event text is made once and shared as a constant, however many streams are open.
            http.Publish(snapshot.version,
                         std::make_shared<const std::string>(EventText(snapshot)));
        } else if (now - lastSent >= kKeepAlive) {
            lastSent = now;
            http.Ping(comment);
        }
        // With turns of 250 ms a quiet service is swept about every second turn. During shutdown
        // every turn sweeps, as streamWanted is then false for each stream.
        if (now - lastSweep >= kSessionCheck || service.ShuttingDown()) {
            lastSweep = now;
            http.SweepStreams();
        }
    }
}

// HttpOnly hides the token from scripts, which is why the page gets its CSRF token from
// /api/session. Secure is added only with TLS, since over plain HTTP it would keep browsers from
// sending the cookie. Max-Age=0 makes them drop it.
void WebServer::SetCookie(HttpResponse &res, const std::string &token, bool clear) const
{
    std::string cookie = std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
    if (config.Tls())
        cookie += "; Secure";
    if (clear)
        cookie += "; Max-Age=0";
    res.Set("Set-Cookie", cookie);
}

bool WebServer::HostAllowed(const HttpRequest &req) const
{
    // With a password the session guards the page; without one only names
    // of this computer may reach it (no page elsewhere can rebind its DNS
    // name to it).
    return needsLogin || IsLoopbackHost(HostName(req.Header("Host")));
}

bool WebServer::SameOrigin(const HttpRequest &req) const
{
    const std::string origin = req.Header("Origin");
    if (!origin.empty())
        return origin == (config.Tls() ? "https://" : "http://") + req.Header("Host");
    const std::string site = req.Header("Sec-Fetch-Site");
    return site.empty() || site == "same-origin" || site == "none";
}

// Finding the session counts as use and restarts its idle time. A new one is made only when no
// password is set and `create` asks for it; its cookie is put into `res`, so the caller must carry
// those headers into the answer it finally sends.
bool WebServer::SessionOf(const HttpRequest &req, HttpResponse &res, Caller &caller, bool create)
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

bool WebServer::MayRead(const HttpRequest &req, HttpResponse &res, Caller &caller)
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
    // Reached without a session only when no password is set and none could be started.
    if (!has) {
        Refuse(res, 500, "no session could be made");
        return false;
    }
    return true;
}

bool WebServer::MayChange(const HttpRequest &req, HttpResponse &res, Caller &caller)
{
    if (!HostAllowed(req)) {
        Refuse(res, 403, "this page answers to the names of this computer only");
        return false;
    }
    // Comes before SessionOf, so a request from another site does not keep the session alive.
    if (!SameOrigin(req)) {
        Refuse(res, 403, "the request comes from another site");
        return false;
    }
    // No session is created here: the page could not know the CSRF token of one made just now.
    const bool has = SessionOf(req, res, caller, false);
    if (needsLogin && (!has || !caller.authenticated)) {
        Refuse(res, 401, "log in first");
        return false;
    }
    // `has` is tested first, so the header is compared only with the token of a session that was
    // found.
    if (!has || !SameSecret(req.Header("X-CSRF-Token"), caller.csrf)) {
        Refuse(res, 403, "the page's token is missing or stale: reload the page");
        return false;
    }
    return true;
}

// Routes by exact path and method; what matches nothing, including a known path with the wrong
// method, ends in the 404 at the bottom. Each handler does its own guarding, so a new route must
// call MayRead or MayChange itself.
HttpAnswer WebServer::Answer(const HttpRequest &req)
{
    const bool get = req.method == "GET" || req.method == "HEAD";
    const bool post = req.method == "POST";
    const std::string &path = req.path;
    if (get && path == "/")
        return Page(req);
    if (path == "/login") {
        if (post)
            return Login(req);
        if (get)
            return Now(needsLogin ? FileResponse("login.html") : Redirect("/"));
    }
    if (post && path == "/logout")
        return Logout(req);
    if (get &&
        (path == "/app.js" || path == "/login.js" || path == "/style.css" || path == "/icon.svg"))
        return Now(FileResponse(path.c_str() + 1));
    if (get && path == "/api/session") {
        Caller caller;
        HttpResponse res;
        if (MayRead(req, res, caller)) {
            HttpResponse body = Json(200, {{"csrf", caller.csrf}, {"login", needsLogin}});
            // Json makes a fresh response, so a cookie set by MayRead has to be moved over.
            body.headers = std::move(res.headers);
            res = std::move(body);
        }
        return Now(std::move(res));
    }
    if (get && path == "/api/state") {
        Caller caller;
        HttpResponse res;
        if (MayRead(req, res, caller)) {
            const Snapshot latest = service.Latest();
            res.contentType = "application/json";
            res.body = latest.json ? *latest.json : "{}";
        }
        return Now(std::move(res));
    }
    if (get && path == "/api/history")
        return SensorHistory(req);
    if (get && path == "/metrics")
        return Metrics(req);
    if (get && path == "/api/events")
        return Events(req);
    // /api/controllers/KEY/outputs/LINE
    const std::string prefix = "/api/controllers/";
    // For "/api/controllers/k7/outputs/3" the prefix is 17 characters, the next slash is at 19 and
    // the line starts at 28, giving "k7" and "3". An empty key, an empty line or a further slash
    // falls through to the 404.
    if (path.compare(0, prefix.size(), prefix) == 0) {
        const size_t slash = path.find('/', prefix.size());
        const std::string outputs = "/outputs/";
        if (slash != std::string::npos && slash > prefix.size() &&
            path.compare(slash, outputs.size(), outputs) == 0 &&
            path.size() > slash + outputs.size() &&
            path.find('/', slash + outputs.size()) == std::string::npos) {
            const std::string key = path.substr(prefix.size(), slash - prefix.size());
            const std::string line = path.substr(slash + outputs.size());
            if (post)
                return SwitchLine(req, key, line);
            // A link or a prefetch must never switch anything.
            HttpAnswer refusal = Refused(405, "switching is a POST");
            refusal.response.Set("Allow", "POST");
            return refusal;
        }
    }
    return Refused(404, "no such page");
}

// Does not use MayRead, because a browser opening the page should be sent to the login form, not
// shown a JSON error.
HttpAnswer WebServer::Page(const HttpRequest &req)
{
    Caller caller;
    HttpResponse res;
    if (!HostAllowed(req))
        return Refused(403, "this page answers to the names of this computer only");
    const bool has = SessionOf(req, res, caller, true);
    HttpResponse page = needsLogin && (!has || !caller.authenticated) ? Redirect("/login")
                                                                      : FileResponse("index.html");
    for (auto &h : res.headers)
        page.headers.push_back(std::move(h));
    return Now(std::move(page));
}

HttpAnswer WebServer::Login(const HttpRequest &req)
{
    if (!needsLogin)
        return Now(Redirect("/"));
    // Tested before StartLogin, so a form on another site cannot use up this source's attempts and
    // make its user wait.
    if (!SameOrigin(req))
        return Refused(403, "the request comes from another site");
    std::chrono::seconds wait{0};
    const std::string source = SourceOf(req.remoteAddress);
    // Counted from here: a second attempt while this one is checked waits.
    if (!sessions.StartLogin(source, wait))
        return Now(Redirect("/login?wait=" + std::to_string(wait.count())));
    // Whichever way the check goes, it must report LoginFailed or LoginSucceeded: until then
    // StartLogin turns away further attempts from this source.
    return Later(HttpAnswer::PASSWORD,
                 [this, source, address = req.remoteAddress, password = req.Param("password"),
                  old = CookieValue(req, kCookie)] {
                     if (!PasswordMatches(password, config.passwordHash)) {
                         sessions.LoginFailed(source);
                         LogWarning("failed login from " + address);
                         return Redirect("/login?failed=1");
                     }
                     sessions.LoginSucceeded(source);
                     // A new session at every login: a token set before cannot be carried in.
                     if (!old.empty())
                         sessions.End(old);
                     const Sessions::Started started = sessions.Start(true);
                     if (started.token.empty())
                         return Json(500, {{"error", "no session could be made"}});
                     LogInfo("login from " + address);
                     HttpResponse res = Redirect("/");
                     SetCookie(res, started.token);
                     return res;
                 });
}

HttpAnswer WebServer::Logout(const HttpRequest &req)
{
    Caller caller;
    HttpResponse res;
    if (!MayChange(req, res, caller))
        return Now(std::move(res));
    sessions.End(caller.token);
    // `res` is replaced before the cookie is cleared; the other way round the Set-Cookie header
    // would be lost.
    res = Json(200, {{"login", needsLogin}});
    SetCookie(res, "", true);
    return Now(std::move(res));
}

HttpAnswer WebServer::Events(const HttpRequest &req)
{
    Caller caller;
    HttpResponse res;
    if (!MayRead(req, res, caller))
        return Now(std::move(res));
    // Streams cost no thread; their bound keeps room for other requests.
    if (http.OpenStreams() >= http.Limits().mostStreams) {
        HttpAnswer refusal = Refused(503, "too many pages open at once");
        refusal.response.close = true;
        return refusal;
    }
    const Snapshot first = service.Latest();
    HttpAnswer answer;
    answer.stream = true;
    answer.response = std::move(res);
    answer.response.contentType = "text/event-stream";
    // The stream opens with the latest state, so the page need not wait for the next change;
    // streamVersion records which version that was.
    answer.response.body = EventText(first);
    answer.streamVersion = first.version;
    // A stream ends with its session (logout, expiry) and the program.
    answer.streamWanted = [this, token = caller.token] {
        bool authenticated = false;
        std::string csrf;
        // The last argument is false because these repeated checks would otherwise count as use,
        // and a page left open would never reach the idle limit.
        return !service.ShuttingDown() && sessions.Find(token, authenticated, csrf, false);
    };
    return answer;
}

HttpAnswer WebServer::SwitchLine(const HttpRequest &req, const std::string &key,
                                 const std::string &lineText)
{
    Caller caller;
    HttpResponse res;
    if (!MayChange(req, res, caller))
        return Now(std::move(res));
    // With exceptions off, a malformed body gives a discarded value. The tests below go in order:
    // `body` is const, so "on" may be indexed only once it is known to exist. {"on": 1} is
    // refused, as 1 is not a boolean.
    const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("on") ||
        !body["on"].is_boolean())
        return Refused(400, "the body is {\"on\": true} or {\"on\": false}");
    int line = -1;
    if (!ParseLine(lineText, line))
        return Refused(404, "controller " + key + " has no output line " + lineText);
    const bool on = body["on"].get<bool>();
    return Later(HttpAnswer::SERVICE, [this, key, line, on] {
        const SwitchResult result = service.Switch(key, line, on);
        // 502 means that the switching itself failed, and it carries the line's state along with
        // the reason. Outcomes without a case of their own answer 503.
        switch (result.outcome) {
        case SwitchResult::DONE:
            return Json(200, {{"state", result.state}});
        case SwitchResult::FAILED:
            return Json(502, {{"error", result.why}, {"state", result.state}});
        case SwitchResult::NO_CONTROLLER:
        case SwitchResult::NO_LINE:
            return Json(404, {{"error", result.why}});
        case SwitchResult::INPUT_LINE:
            return Json(409, {{"error", result.why}});
        default:
            return Json(503, {{"error", result.why}});
        }
    });
}

HttpAnswer WebServer::Metrics(const HttpRequest &req)
{
    // For a scraper, not a browser: this computer, or the configured token.
    const bool local = IsLoopbackHost(req.remoteAddress);
    if (!local) {
        const std::string bearer = "Bearer ";
        const std::string given = req.Header("Authorization");
        const bool tokenGiven = given.compare(0, bearer.size(), bearer) == 0;
        // An empty configured token must be refused before the comparison, or a bare "Bearer "
        // would match it.
        if (config.metricsToken.empty())
            return Refused(403, "the metrics answer this computer only: set metrics_token to "
                                "let a scraper elsewhere in");
        if (!tokenGiven || !SameSecret(given.substr(bearer.size()), config.metricsToken)) {
            HttpAnswer refusal = Refused(401, "the metrics need the bearer token");
            refusal.response.Set("WWW-Authenticate", "Bearer");
            return refusal;
        }
    } else if (!HostAllowed(req)) {
        return Refused(403, "this page answers to the names of this computer only");
    }
    return Later(HttpAnswer::SERVICE, [this] {
        HttpResponse res;
        res.body = service.Metrics();
        // Asked after the metrics were collected, so a stop that began meanwhile also gives 503
        // instead of text that may be incomplete.
        if (service.ShuttingDown())
            return Json(503, {{"error", "zel-web is stopping"}});
        res.contentType = kMetricsContentType;
        return res;
    });
}

HttpAnswer WebServer::SensorHistory(const HttpRequest &req)
{
    Caller caller;
    HttpResponse res;
    if (!MayRead(req, res, caller))
        return Now(std::move(res));
    const std::string text = req.Param("id");
    int id = 0;
    if (!ParseId(text, id))
        return Refused(400, "the id is a controller's id in hex, as 1e61");
    const std::string rangeName = req.Param("range");
    // The work below keeps this pointer, so the plot ranges must outlive the request. An absent
    // range means the default; an unknown name is an error.
    const PlotRange *range = rangeName.empty() ? &DefaultPlotRange() : FindPlotRange(rangeName);
    if (!range)
        return Refused(400, "the range is one of 1h, 24h, 7d, 30d, 1y");
    return Later(HttpAnswer::SERVICE, [this, id, text, range] {
        const HistoryAnswer answer = service.History(id, *range);
        switch (answer.outcome) {
        case HistoryAnswer::DONE: {
            HttpResponse res;
            res.contentType = "application/json";
            res.body = answer.json;
            return res;
        }
        case HistoryAnswer::NO_CONTROLLER:
            return Json(404, {{"error", "no controller " + text + " here"}});
        default:
            return Json(503, {{"error", "zel-web is stopping"}});
        }
    });
}
