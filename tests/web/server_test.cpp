// zel-web's HTTP side on the simulator, spoken to as a browser would: the
// controllers as JSON and as an event stream, a switch down to the command
// report the controller takes, every refusal (and that a refused request
// sends nothing), the password login, sessions and their end, and the
// headers that keep the page from being framed or fed foreign scripts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "password_hash.h"
#include "web_test_support.h"
#include "boiler_room.h"
#include "zel_sim.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// The state events of one stream, as they come.
class EventReader {
public:
    // The thread is started in the body and not in the initialiser list: it uses the lock, the
    // buffer and the event list, which are declared after it and would not exist yet. The body
    // runs once they do.
    EventReader(const RunningWeb &web, const std::string &cookie) : client(web.Client())
    {
        // The cookie is captured by value because the parameter is a reference and the thread
        // outlives the constructor call.
        thread = std::thread([this, cookie] {
            httplib::Headers headers;
            if (!cookie.empty())
                headers.emplace("Cookie", "zel_web_session=" + cookie);
            // Get blocks for as long as the stream is open. It returns when the server closes the
            // stream, when the callback returns false or when the destructor stops the client.
            client.Get("/api/events", headers, [this](const char *data, size_t size) {
                std::lock_guard<std::mutex> hold(lock);
                buffer.append(data, size);
                // A chunk may hold part of an event or several, so only blocks closed by an empty
                // line are taken and the rest waits in the buffer. From "data: {}\n\nda" one event
                // is parsed and "da" stays for the next chunk.
                for (size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
                    const std::string block = buffer.substr(0, end);
                    buffer.erase(0, end + 2);
                    // A block without a data field is dropped. The 6 added below skips the length
                    // of "data: ", so parsing starts at the JSON itself.
                    const size_t data = block.find("data: ");
                    if (data != std::string::npos)
                        events.push_back(json::parse(block.substr(data + 6)));
                }
                arrived.notify_all();
                // Returning false makes httplib give up the transfer, so the thread also ends if a
                // chunk arrives just as the reader is being destroyed.
                return !done;
            });
            // Reached however the Get ended, a refused request included. The flag is set under the
            // lock so that a waiter cannot check it and then sleep through the notification.
            std::lock_guard<std::mutex> hold(lock);
            ended = true;
            arrived.notify_all();
        });
    }
    // The order matters: done is set first so that a running callback gives up, stop() breaks a
    // Get that is waiting for data, and only then can join return. The members the thread uses are
    // destroyed after that.
    ~EventReader()
    {
        done = true;
        client.stop();
        thread.join();
    }
    // Waits for an event that satisfies `test`.
    bool WaitFor(const std::function<bool(const json &)> &test,
                 std::chrono::milliseconds timeout = 5000ms)
    {
        std::unique_lock<std::mutex> hold(lock);
        // The search starts at the oldest event in each call, so an event that came before the
        // call can satisfy it too. Within one call an event is tested once, since the predicate
        // runs again at each wake-up but goes on from where it stopped.
        size_t looked = 0;
        return arrived.wait_for(hold, timeout, [&] {
            for (; looked < events.size(); ++looked)
                if (test(events[looked]))
                    return true;
            // An ended stream wakes the waiter at once rather than at the timeout. The check after
            // the wait then turns the result into false, even if a matching event was found.
            return ended;
        }) && !ended;
    }
    // Whether the server ended the stream within a few seconds.
    bool Ends()
    {
        // Also true if the stream had ended before the call. The 5 s are shorter than the client's
        // own read timeout of 10 s, which would end the Get as well.
        std::unique_lock<std::mutex> hold(lock);
        return arrived.wait_for(hold, 5s, [&] { return ended; });
    }

private:
    httplib::Client client;
    std::thread thread;
    // Guards buffer, events and ended, which the reading thread writes and the test's thread
    // reads. The done flag is atomic instead, because the destructor sets it without the lock.
    std::mutex lock;
    std::condition_variable arrived;
    std::string buffer;
    std::vector<json> events;
    std::atomic<bool> done{false};
    bool ended = false;
};

// The result points into `state` and is valid only as long as that document lives, so callers keep
// the document in a variable of their own. A key that is not listed gives nullptr.
const json *Controller(const json &state, const std::string &key)
{
    for (const json &c : state["controllers"])
        if (c["key"] == key)
            return &c;
    return nullptr;
}

std::string InputState(const json &state, int line)
{
    const json *c = Controller(state, "1e61");
    if (!c)
        return "";
    for (const json &l : (*c)["inputs"])
        if (l["line"] == line)
            return l["state"];
    return "";
}

// Each test gets a freshly reset simulator with one controller, and starts the server itself. That
// leaves it room to plug in more controllers or to choose a configuration first.
class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadWebTestSettings();
        zelsim::Reset();
        dev = zelsim::PlugController(BoilerRoom());
    }
    void TearDown() override
    {
        // The server goes before the simulator is reset: its destructor joins the polling thread,
        // which would otherwise still be talking to controllers that are being removed.
        web.reset();
        zelsim::Reset();
    }

    // Port 0 takes any free port, so a port already in use cannot fail a test. The 50 ms poll lets
    // changes show up well within the waiting loops below, which give up after 200 rounds of 10
    // ms.
    void Start(WebConfig config = WebConfig())
    {
        config.port = 0;
        config.pollMs = 50;
        web.reset(new RunningWeb(config));
    }

    // A browser's session on the password-less server: cookie and token.
    void OpenPage()
    {
        // On a server without a password the first page load already sets a session cookie. The
        // token that changing requests need is fetched with that cookie, so the two requests
        // cannot be swapped.
        auto page = web->Client().Get("/");
        ASSERT_TRUE(page);
        cookie = SessionCookie(page);
        ASSERT_FALSE(cookie.empty());
        auto session = web->Client().Get("/api/session", {{"Cookie", "zel_web_session=" + cookie}});
        ASSERT_TRUE(session);
        ASSERT_EQ(session->status, 200);
        csrf = json::parse(session->body)["csrf"];
    }

    // Adds the cookie and nothing else. Token and Origin are left to the caller, so that a refusal
    // test can leave out or falsify one of them at a time.
    httplib::Result Post(const std::string &path, const std::string &body,
                         httplib::Headers headers = {})
    {
        headers.emplace("Cookie", "zel_web_session=" + cookie);
        return web->Client().Post(path.c_str(), headers, body, "application/json");
    }

    // The complete request, with cookie, token and the server's own Origin, as the page would send
    // it.
    httplib::Result Switch(const std::string &key, const std::string &line, bool on)
    {
        return Post("/api/controllers/" + key + "/outputs/" + line,
                    on ? R"({"on":true})" : R"({"on":false})",
                    {{"X-CSRF-Token", csrf}, {"Origin", web->Origin()}});
    }

    // A failed request or a status other than 200, such as 401 after a session's end, gives a null
    // document and not a test failure.
    json State()
    {
        auto result = web->Client().Get("/api/state", {{"Cookie", "zel_web_session=" + cookie}});
        return result && result->status == 200 ? json::parse(result->body) : json();
    }

    // Waits until the published state has been polled.
    void WaitPolled()
    {
        // The controller can be listed before its lines have been read, so being present is not
        // enough. The loop gives up after 200 tries, 10 ms apart, or about 2 s and the time of the
        // requests.
        for (int i = 0; i < 200; ++i) {
            const json state = State();
            const json *c = Controller(state, "1e61");
            if (c && (*c)["polled"] == true)
                return;
            std::this_thread::sleep_for(10ms);
        }
        FAIL() << "never polled";
    }

    zelsim::DeviceRef dev = 0;
    std::unique_ptr<RunningWeb> web;
    // Set by OpenPage or by a login test itself, and read by Post, Switch and State, so one of
    // those has to come first.
    std::string cookie, csrf;
};

TEST_F(WebServerTest, TheStateNamesEveryLineAndSensorAsTheSettingsFileDoes)
{
    zelsim::ControllerSpec ignored;
    ignored.deviceId = 0x7775; // Show = Ignore: left out
    zelsim::PlugController(ignored);
    Start();
    OpenPage();
    WaitPolled();
    const json state = State();
    // Two controllers are plugged in and one is listed, which shows that the ignored one is left
    // out altogether and not just marked.
    ASSERT_EQ(state["controllers"].size(), 1u) << state.dump();
    const json &c = state["controllers"][0];
    EXPECT_EQ(c["name"], "Boiler room");
    EXPECT_EQ(c["connected"], true);
    // Line numbers and names are collected as pairs in the order given, so a wrong order or a line
    // too many fails like a wrong name.
    std::vector<std::pair<int, std::string>> outputs, inputs;
    for (const json &l : c["outputs"])
        outputs.emplace_back(l["line"], l["name"]);
    for (const json &l : c["inputs"])
        inputs.emplace_back(l["line"], l["name"]);
    EXPECT_EQ(outputs, (std::vector<std::pair<int, std::string>>{{0, "Pump"},
                                                                 {1, "Output #1"},
                                                                 {2, "Output #2"},
                                                                 {3, "Output #3"},
                                                                 {8, "Siren"},
                                                                 {9, "Output #9"},
                                                                 {10, "Output #10"},
                                                                 {11, "Output #11"}}));
    ASSERT_EQ(inputs.size(), 4u);
    EXPECT_EQ(inputs[0], (std::pair<int, std::string>{4, "Door contact"}));
    EXPECT_EQ(inputs[3], (std::pair<int, std::string>{7, "Input #3"}));
    ASSERT_EQ(c["sensors"].size(), 3u);
    EXPECT_EQ(c["sensors"][0]["name"], "Boiler flow");
    EXPECT_EQ(c["sensors"][0]["celsius"], 21.5);
    EXPECT_EQ(c["sensors"][0]["text"], "21.5 °C");
    EXPECT_EQ(c["sensors"][1]["kind"], "no_temperature");
    EXPECT_EQ(c["sensors"][1]["name"], c["sensors"][1]["rom"]) << "unnamed: its ROM code";
    EXPECT_EQ(c["sensors"][2]["kind"], "crc_error");
    // The key is missing altogether and not null, so a reader has to test for it before using it.
    EXPECT_FALSE(c["sensors"][2].contains("celsius"));
}

TEST_F(WebServerTest, TheStreamCarriesAnInputChangeAndALostAndReturningController)
{
    Start();
    OpenPage();
    EventReader events(*web, cookie);
    // Waiting for "off" first makes sure that the stream is open and the line has been read.
    // Without it the change below could already be part of the first event, and no change would
    // have been seen.
    ASSERT_TRUE(events.WaitFor([](const json &s) { return InputState(s, 5) == "off"; }));
    zelsim::SetInput(dev, 1, true);
    EXPECT_TRUE(events.WaitFor([](const json &s) { return InputState(s, 5) == "on"; }));

    zelsim::Unplug(dev);
    // A lost controller stays in the list with connected set to false, so the predicate looks for
    // that flag and not for a missing entry.
    EXPECT_TRUE(events.WaitFor([](const json &s) {
        const json *c = Controller(s, "1e61");
        return c && (*c)["connected"] == false;
    }));
    // Back as it was: its first poll reads what the last one before the
    // unplug read, and the page must still hear that it is read.
    zelsim::Replug(dev);
    EXPECT_TRUE(events.WaitFor(
        [](const json &s) {
            const json *c = Controller(s, "1e61");
            return c && (*c)["connected"] == true && (*c)["polled"] == true &&
                   InputState(s, 5) == "on" && s["controllers"].size() == 1;
        },
        10000ms))
        << "the controller comes back under its key, its lines read";
}

TEST_F(WebServerTest, ASwitchSendsExactlyItsCommandAndAnswersTheStateReadBack)
{
    Start();
    OpenPage();
    WaitPolled();
    // The line is kept as text because it goes into the path as it is. It is turned into a number
    // only to ask the simulator about the same output.
    struct Case {
        const char *line;
        bool on;
        std::vector<unsigned char> command; // report 4, code 28, action word
    };
    const Case cases[] = {
        {"0", true, {4, 28, 0, 0, 0x01, 0x00, 0, 0}},
        {"0", false, {4, 28, 0, 0, 0x02, 0x00, 0, 0}},
        {"9", true, {4, 28, 0, 0, 0x04, 0x02, 0, 0}}, // slot 1, second line
        {"3", true, {4, 28, 0, 0, 0x40, 0x00, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.line) + (c.on ? " on" : " off"));
        // Clears what the case before sent, so that the count of one below belongs to this
        // request. Polling goes on meanwhile, which is why the sent commands are counted and not
        // the whole transcript.
        zelsim::ClearTranscript(dev);
        auto result = Switch("1e61", c.line, c.on);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200) << result->body;
        // The answer and the output are checked separately: one is what the server tells the page,
        // the other what the simulated controller really did.
        EXPECT_EQ(json::parse(result->body)["state"], c.on ? "on" : "off");
        EXPECT_EQ(zelsim::OutputOn(dev, std::stoi(c.line)), c.on);
        const auto sent = zelsim::SentCommands(dev);
        ASSERT_EQ(sent.size(), 1u);
        // The whole report is compared, zeros included, so a stray byte outside the action word
        // fails too.
        EXPECT_EQ(sent[0], c.command);
    }
}

// Each request is spoilt in one way, so that its status can be put down to that. After each one
// the test checks both that no command went out and that the output is still off.
TEST_F(WebServerTest, EveryRefusalSendsNothingToTheController)
{
    Start();
    OpenPage();
    WaitPolled();
    const std::string on = R"({"on":true})";
    const std::string line0 = "/api/controllers/1e61/outputs/0";
    struct Case {
        const char *what;
        // The request is a function and not a ready result, so that it is sent inside the loop,
        // after the transcript has been cleared for its case.
        std::function<httplib::Result()> request;
        int status;
    };
    const Case cases[] = {
        {"no token",
         [&] {
             return Post(line0, on, {{"Origin", web->Origin()}});
         },
         403},
        {"another session's token",
         [&] {
             return Post(line0, on,
                         {{"X-CSRF-Token", std::string(64, 'a')}, {"Origin", web->Origin()}});
         },
         403},
        {"another site",
         [&] {
             return Post(line0, on, {{"X-CSRF-Token", csrf}, {"Origin", "http://evil.example"}});
         },
         403},
        {"another site, no Origin",
         [&] {
             // Browsers can state a request's relation to the site in Sec-Fetch-Site. The right
             // token does not outweigh it, and a missing Origin does not get the request past it.
             return Post(line0, on, {{"X-CSRF-Token", csrf}, {"Sec-Fetch-Site", "cross-site"}});
         },
         403},
        {"no session",
         [&] {
             // Sent through the client directly, because Post would add the cookie. Without a
             // password the answer is 403, while the server with a password answers 401 to a
             // request without a session.
             return web->Client().Post(line0.c_str(), {{"X-CSRF-Token", csrf}}, on,
                                       "application/json");
         },
         403},
        {"a GET",
         [&] {
             // The path exists but takes no GET, hence 405 and not 404. A link or an image address
             // can therefore not switch anything.
             return web->Client().Get((line0 + "?on=true").c_str(),
                                      {{"Cookie", "zel_web_session=" + cookie}});
         },
         405},
        {"a line that does not exist",
         [&] {
             // From here to the bad Host the requests carry a valid token but no Origin. They get
             // past that check to the 404, 409 or 400 of their own fault, so a missing Origin
             // alone is no reason to refuse. The last line is 11, so 12 is the first that does not
             // exist.
             return Post("/api/controllers/1e61/outputs/12", on, {{"X-CSRF-Token", csrf}});
         },
         404},
        {"a line that is no number",
         [&] {
             return Post("/api/controllers/1e61/outputs/-1", on, {{"X-CSRF-Token", csrf}});
         },
         404},
        {"an input line",
         [&] {
             return Post("/api/controllers/1e61/outputs/5", on, {{"X-CSRF-Token", csrf}});
         },
         409},
        {"a bad id",
         [&] {
             // A well-formed hex id that no controller has, so it fails at the lookup and not at
             // the parsing.
             return Post("/api/controllers/beef/outputs/0", on, {{"X-CSRF-Token", csrf}});
         },
         404},
        {"a body that is no switch",
         [&] {
             // Valid JSON, but a text where a boolean belongs. It is not converted.
             return Post(line0, R"({"on":"yes"})", {{"X-CSRF-Token", csrf}});
         },
         400},
        {"a body that is no JSON",
         [&] {
             return Post(line0, "on", {{"X-CSRF-Token", csrf}});
         },
         400},
        {"a Host of another name",
         [&] {
             // A foreign name that resolves to this address looks like the same origin to a
             // browser, so cookie and token would be in order. Only the Host header gives it away.
             return Post(line0, on, {{"X-CSRF-Token", csrf}, {"Host", "rebound.example:8080"}});
         },
         403},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zelsim::ClearTranscript(dev);
        auto result = c.request();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status) << result->body;
        EXPECT_TRUE(zelsim::SentCommands(dev).empty());
        EXPECT_FALSE(zelsim::OutputOn(dev, 0));
    }
    zelsim::Unplug(dev);
    // The server learns of the loss at a later poll, so the test waits until the state says so.
    // The request after it is valid in all other respects, which leaves the missing controller as
    // the reason for the 503.
    for (int i = 0; i < 200; ++i) {
        const json state = State();
        const json *c = Controller(state, "1e61");
        if (c && (*c)["connected"] == false)
            break;
        std::this_thread::sleep_for(10ms);
    }
    auto result = Switch("1e61", "0", true);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 503) << "a controller not connected: " << result->body;
}

TEST_F(WebServerTest, TheHistoryHoldsEachSensorsPollsUnderItsNameAndRefusesOtherIds)
{
    Start();
    OpenPage();
    WaitPolled();
    const httplib::Headers withCookie{{"Cookie", "zel_web_session=" + cookie}};
    json history;
    // A polled controller need not have a point in its history yet, so the request is repeated
    // until the first sensor has one.
    for (int i = 0; i < 200; ++i) {
        auto result = web->Client().Get("/api/history?id=1e61", withCookie);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 200) << result->body;
        history = json::parse(result->body);
        if (!history["sensors"].empty() && !history["sensors"][0]["points"].empty())
            break;
        std::this_thread::sleep_for(10ms);
    }
    const json state = State();
    const json &sensors = state["controllers"][0]["sensors"];
    // Sizes are compared before the loop, which then relies on both lists having the same sensors
    // in the same order.
    ASSERT_EQ(history["sensors"].size(), sensors.size()) << history.dump();
    for (size_t s = 0; s < sensors.size(); ++s) {
        EXPECT_EQ(history["sensors"][s]["rom"], sensors[s]["rom"]);
        EXPECT_EQ(history["sensors"][s]["name"], sensors[s]["name"]);
    }
    EXPECT_EQ(history["sensors"][0]["name"], "Boiler flow");
    // A point is a pair of time and value, and the latest comes last. Its time has to lie within
    // the span the answer itself names.
    const json &flow = history["sensors"][0]["points"];
    ASSERT_FALSE(flow.empty());
    EXPECT_EQ(flow.back()[1], 21.5);
    EXPECT_LE(flow.back()[0].get<int64_t>(), history["to"].get<int64_t>());
    EXPECT_GE(flow.back()[0].get<int64_t>(), history["from"].get<int64_t>());
    // Sensors without a usable reading are still listed, but with an empty list of points.
    EXPECT_TRUE(history["sensors"][1]["points"].empty()) << "no temperature is no value";
    EXPECT_TRUE(history["sensors"][2]["points"].empty()) << "a CRC error is no value";
    // Ids are taken in either case of letters, while range names are not: "1Y" is refused below.
    auto upper = web->Client().Get("/api/history?id=1E61", withCookie);
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->status, 200);
    // The same sensors over each range the page offers.
    for (const char *range : {"1h", "24h", "7d", "30d", "1y"}) {
        SCOPED_TRACE(range);
        auto ranged = web->Client().Get(
            (std::string("/api/history?id=1e61&range=") + range).c_str(), withCookie);
        ASSERT_TRUE(ranged);
        ASSERT_EQ(ranged->status, 200) << ranged->body;
        const json doc = json::parse(ranged->body);
        EXPECT_EQ(doc["range"], range);
        ASSERT_EQ(doc["sensors"].size(), sensors.size());
        // The point just polled lies within even the shortest range, so none of the five may come
        // back empty.
        EXPECT_FALSE(doc["sensors"][0]["points"].empty());
    }

    struct Case {
        const char *query;
        int status;
    };
    // 400 stands for an id or range that cannot be read, 404 for a readable id that no controller
    // has. "123456789" has nine hex digits, one more than 32 bits can hold.
    const Case refused[] = {
        {"", 400},
        {"?id=", 400},
        {"?id=1e6z", 400},
        {"?id=1e61-2", 400},
        {"?id=123456789", 400},
        {"?id=+1e61", 400},
        {"?id=beef", 404},
        {"?id=1e61&range=2h", 400},
        {"?id=1e61&range=1Y", 400},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.query);
        auto result =
            web->Client().Get((std::string("/api/history") + c.query).c_str(), withCookie);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status) << result->body;
        // Parsing throws on a body that is not JSON, so this also checks that a refusal comes as
        // JSON and not as a page.
        EXPECT_TRUE(json::parse(result->body).contains("error"));
    }
    auto foreign =
        web->Client().Get("/api/history?id=1e61",
                          {{"Cookie", "zel_web_session=" + cookie}, {"Host", "rebound.example"}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
}

TEST_F(WebServerTest, EveryAnswerCarriesTheHeadersThatKeepThePageItsOwn)
{
    Start();
    // A page, a script, an API call without a session and a path that does not exist: the headers
    // have to be on refusals and errors too. The status is not checked, because it differs between
    // the paths.
    for (const char *path : {"/", "/app.js", "/api/state", "/nothing-here"}) {
        SCOPED_TRACE(path);
        auto result = web->Client().Get(path);
        ASSERT_TRUE(result);
        const std::string csp = result->get_header_value("Content-Security-Policy");
        EXPECT_NE(csp.find("script-src 'self'"), std::string::npos);
        EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
        EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos);
        EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(result->get_header_value("Referrer-Policy"), "same-origin");
    }
    // No inline script in the page: the policy would block it anyway.
    auto page = web->Client().Get("/");
    ASSERT_TRUE(page);
    // Matches only a script tag without attributes, so a tag that loads its script from a file
    // with src is allowed.
    EXPECT_EQ(page->body.find("<script>"), std::string::npos);
    EXPECT_EQ(page->body.find("onclick"), std::string::npos);
    // HttpOnly keeps scripts from reading the cookie, and SameSite=Strict keeps it off requests
    // that come from other sites. Both are searched as one text, so their order in the header
    // matters here.
    EXPECT_NE(page->get_header_value("Set-Cookie").find("HttpOnly; SameSite=Strict"),
              std::string::npos);
}

// The same fixture with a password and a clock that stands still until a test moves it. Its Start
// hides the one of the base class, so tests here cannot start a server without a password by
// mistake.
class WebLoginTest : public WebServerTest {
protected:
    void Start()
    {
        WebConfig config;
        // The lowest number of iterations allowed keeps each login in these tests quick.
        config.passwordHash = HashPassword("correct horse", kMinPasswordIterations);
        config.sessionMinutes = 30;
        WebServerTest::Start(config);
        // The session table reads the time from `now`, so waits of minutes pass by adding to it.
        // The function holds a pointer to the fixture, which is fine because TearDown removes the
        // server first.
        web->Server().SessionTable().SetClockForTest([this] { return now; });
    }
    // Sends no cookie, as a browser would before its first login. The client does not follow
    // redirects by default, so the tests can read the outcome from the Location header.
    httplib::Result Login(const std::string &password)
    {
        httplib::Params form{{"password", password}};
        return web->Client().Post("/login", {{"Origin", web->Origin()}}, form);
    }
    Sessions::Clock::time_point now = Sessions::Clock::now();
};

TEST_F(WebLoginTest, NothingButTheLoginPageWithoutAPassword)
{
    Start();
    auto page = web->Client().Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 303);
    EXPECT_EQ(page->get_header_value("Location"), "/login");
    EXPECT_TRUE(SessionCookie(page).empty()) << "no session before a login";
    // The API answers 401 where the page redirects to the login. The event stream is among the
    // paths: it has to be refused before it starts, or this Get would not return at once.
    for (const char *path : {"/api/state", "/api/session", "/api/events", "/api/history?id=1e61"}) {
        auto result = web->Client().Get(path);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 401) << path;
    }
    auto login = web->Client().Get("/login");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200);
    EXPECT_NE(login->body.find("type=\"password\""), std::string::npos);
    auto post =
        web->Client().Post("/api/controllers/1e61/outputs/0", R"({"on":true})", "application/json");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 401);
    EXPECT_TRUE(zelsim::SentCommands(dev).empty());
}

TEST_F(WebLoginTest, WrongPasswordsAreSlowedDownAndTheRightOneOpensASession)
{
    Start();
    auto wrong = Login("battery staple");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->get_header_value("Location"), "/login?failed=1");
    EXPECT_TRUE(SessionCookie(wrong).empty());
    // Within the wait even the right password is not checked.
    auto early = Login("correct horse");
    ASSERT_TRUE(early);
    // Searching from the end with position 0 tests whether the text starts with this prefix. The
    // number of seconds after it is left open here.
    EXPECT_EQ(early->get_header_value("Location").rfind("/login?wait=", 0), 0u);
    EXPECT_TRUE(SessionCookie(early).empty());
    // Two seconds are past the first wait, so the next password is really checked again: the
    // answer is "failed" and no longer "wait".
    now += 2s;
    auto again = Login("still wrong");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get_header_value("Location"), "/login?failed=1");
    now += 1s;
    auto stillWaiting = Login("correct horse");
    ASSERT_TRUE(stillWaiting);
    EXPECT_EQ(stillWaiting->get_header_value("Location"), "/login?wait=2")
        << "the second failure waits 2 s";
    // Now 3 s have passed since the second failure, which is past its wait of 2 s.
    now += 2s;
    auto right = Login("correct horse");
    ASSERT_TRUE(right);
    EXPECT_EQ(right->get_header_value("Location"), "/");
    // Stored in the fixture, because State and Switch take the cookie from there. The token has to
    // be fetched with it before the switch.
    cookie = SessionCookie(right);
    ASSERT_FALSE(cookie.empty());

    auto session = web->Client().Get("/api/session", {{"Cookie", "zel_web_session=" + cookie}});
    ASSERT_TRUE(session);
    ASSERT_EQ(session->status, 200);
    csrf = json::parse(session->body)["csrf"];
    WaitPolled();
    auto result = Switch("1e61", "8", true);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200) << result->body;
    EXPECT_TRUE(zelsim::OutputOn(dev, 8));

    // The password is right, so the 403 can only come from the foreign Origin.
    auto foreign = web->Client().Post("/login", {{"Origin", "http://evil.example"}},
                                      httplib::Params{{"password", "correct horse"}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403) << "a login from another site";
}

TEST_F(WebLoginTest, ASessionEndsUnusedAndAtLogout)
{
    Start();
    now += 5s;
    cookie = SessionCookie(Login("correct horse"));
    ASSERT_FALSE(cookie.empty());
    auto session = web->Client().Get("/api/session", {{"Cookie", "zel_web_session=" + cookie}});
    ASSERT_TRUE(session);
    csrf = json::parse(session->body)["csrf"];

    now += 29min; // used: its idle time starts again
    EXPECT_EQ(web->Client().Get("/api/state", {{"Cookie", "zel_web_session=" + cookie}})->status,
              200);
    // 31 minutes since the last use are more than the 30 that Start configured, so the session is
    // gone although its cookie is unchanged.
    now += 31min;
    EXPECT_EQ(web->Client().Get("/api/state", {{"Cookie", "zel_web_session=" + cookie}})->status,
              401);

    // The new login gives a new session, and a token belongs to its session, so it has to be
    // fetched again before the logout can be sent.
    cookie = SessionCookie(Login("correct horse"));
    session = web->Client().Get("/api/session", {{"Cookie", "zel_web_session=" + cookie}});
    ASSERT_TRUE(session);
    csrf = json::parse(session->body)["csrf"];
    EventReader events(*web, cookie);
    // Any event will do. It proves that the stream was open before the logout; a stream refused at
    // the start would count as ended too, and the check at the end would mean nothing.
    ASSERT_TRUE(events.WaitFor([](const json &) { return true; }));
    auto logout = Post("/logout", "", {{"X-CSRF-Token", csrf}, {"Origin", web->Origin()}});
    ASSERT_TRUE(logout);
    EXPECT_EQ(logout->status, 200);
    EXPECT_EQ(web->Client().Get("/api/state", {{"Cookie", "zel_web_session=" + cookie}})->status,
              401);
    EXPECT_TRUE(events.Ends()) << "the open stream ends with its session";
}

} // namespace
