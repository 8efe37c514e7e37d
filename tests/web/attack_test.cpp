// zel-web's server against clients that try to starve, exhaust or out-guess
// it, on loopback only and bounded in count and time: slow clients while
// another one uses the page, floods of headers and bodies, logins in
// parallel from one address, a stop with clients hanging on, and hundreds of
// open pages. Other loopback addresses (127.0.0.2 ...) stand in for other
// computers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <iterator>
#include <thread>
#include <vector>

#include "password_hash.h"
#include "raw_connection.h"
#include "web_test_support.h"
#include "boiler_room.h"
#include "zel_sim.h"

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadChecked = true;
#else
constexpr bool kThreadChecked = false;
#endif

// Loopback addresses for `count` connections, at most `perAddress` each.
std::string Address(int index, int perAddress, int first = 2)
{
    return "127.0.0." + std::to_string(first + index / perAddress);
}

long Milliseconds(Clock::duration d)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

class WebAttackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { filesOk = RaiseFileLimit(2048); }

    void SetUp() override
    {
        LoadWebTestSettings();
        zelsim::Reset();
        dev = zelsim::PlugController(BoilerRoom());
    }
    void TearDown() override
    {
        web.reset();
        zelsim::Reset();
    }

    void Start(bool password, HttpLimits limits = HttpLimits())
    {
        WebConfig config;
        config.port = 0;
        config.pollMs = 50;
        if (password)
            config.passwordHash = HashPassword("correct horse", kMinPasswordIterations);
        web.reset(new RunningWeb(config, limits));
    }

    // Transfers with the controller in `span`: the polls' pace.
    size_t TransfersIn(std::chrono::milliseconds span)
    {
        zelsim::ClearTranscript(dev);
        std::this_thread::sleep_for(span);
        return zelsim::Transcript(dev).size();
    }

    // A session on the password-less server: its cookie header.
    std::string PageCookie()
    {
        auto page = web->Client().Get("/");
        return page ? "zel_web_session=" + SessionCookie(page) : "";
    }

    static bool filesOk;
    zelsim::DeviceRef dev = 0;
    std::unique_ptr<RunningWeb> web;
};
bool WebAttackTest::filesOk = false;

// What a slowloris sends first: a request that never ends.
const std::string kSlowStart = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";

TEST_F(WebAttackTest, SlowClientsDelayNeitherThePageTheLoginASwitchNorThePolls)
{
    const int slowCount = kThreadChecked ? 50 : 200;
    ASSERT_TRUE(filesOk) << "the test needs 2048 open files";
    Start(true);
    const size_t quiet = TransfersIn(1000ms);
    ASSERT_GT(quiet, 10u) << "the controller is polled";

    httplib::Client client = web->Client();
    struct Step {
        const char *what;
        std::function<bool()> run;
    };
    std::string cookie, csrf;
    const std::string origin = web->Origin();
    const Step steps[] = {
        {"the page",
         [&] {
             auto r = client.Get("/login");
             return r && r->status == 200;
         }},
        {"the login",
         [&] {
             auto r = client.Post("/login", {{"Origin", origin}},
                                  httplib::Params{{"password", "correct horse"}});
             cookie = "zel_web_session=" + SessionCookie(r);
             return r && r->get_header_value("Location") == "/";
         }},
        {"the session",
         [&] {
             auto r = client.Get("/api/session", {{"Cookie", cookie}});
             if (!r || r->status != 200)
                 return false;
             csrf = json::parse(r->body)["csrf"];
             return true;
         }},
        {"a switch",
         [&] {
             auto r = client.Post("/api/controllers/1e61/outputs/0",
                                  {{"Cookie", cookie}, {"X-CSRF-Token", csrf}, {"Origin", origin}},
                                  R"({"on":true})", "application/json");
             return r && r->status == 200 && zelsim::OutputOn(dev, 0);
         }},
    };
    // Each step's own time first (a password check takes a while in a
    // sanitizer build): the slow clients may add at most a second to it.
    std::vector<long> alone;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        const Clock::time_point start = Clock::now();
        EXPECT_TRUE(step.run());
        alone.push_back(Milliseconds(Clock::now() - start));
    }

    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < slowCount; ++i) {
        slow.emplace_back(new RawConnection(web->Port(), Address(i, 50)));
        ASSERT_TRUE(slow.back()->Connected());
        ASSERT_TRUE(slow.back()->Send(kSlowStart));
    }
    std::atomic<bool> done{false};
    std::thread dribble([&] {
        while (!done) {
            for (auto &c : slow)
                c->Send("a", 10ms);
            std::this_thread::sleep_for(1000ms);
        }
    });
    for (int i = 0; i < 100 && web->Server().OpenConnections() < slowCount; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_GE(web->Server().OpenConnections(), slowCount) << "every slow client is in";
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].what);
        const Clock::time_point start = Clock::now();
        EXPECT_TRUE(steps[i].run());
        EXPECT_LE(Milliseconds(Clock::now() - start), alone[i] + 1000);
    }
    const size_t attacked = TransfersIn(1000ms);
    EXPECT_GE(attacked * 10, quiet * 8) << "polls: " << attacked << " beside " << quiet << " quiet";
    size_t stillOpen = 0;
    for (auto &c : slow)
        stillOpen += c->ClosedWithin(0ms) ? 0 : 1;
    EXPECT_EQ(stillOpen, slow.size()) << "within their deadline they are only slow";
    done = true;
    dribble.join();
}

TEST_F(WebAttackTest, ARequestMustArriveWholeWithinItsDeadline)
{
    HttpLimits limits;
    limits.requestDeadline = 1500ms;
    Start(false, limits);
    RawConnection dribbling(web->Port(), "127.0.0.2");
    RawConnection silent(web->Port(), "127.0.0.2");
    RawConnection halfBody(web->Port(), "127.0.0.2");
    ASSERT_TRUE(dribbling.Send(kSlowStart));
    ASSERT_TRUE(halfBody.Send("POST /logout HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
                              "100\r\n\r\nhalf"));
    const Clock::time_point start = Clock::now();
    bool closed = false;
    while (!closed && Clock::now() - start < 5s) {
        closed = !dribbling.Send("a", 100ms) || dribbling.ClosedWithin(0ms);
        std::this_thread::sleep_for(100ms);
    }
    const long took = Milliseconds(Clock::now() - start);
    EXPECT_TRUE(closed) << "a byte every 100 ms keeps no request open";
    EXPECT_GE(took, 1000);
    EXPECT_LE(took, 3500);
    EXPECT_TRUE(silent.ClosedWithin(1000ms)) << "nor does silence";
    EXPECT_TRUE(halfBody.ClosedWithin(1000ms)) << "nor half a body";
    EXPECT_EQ(dribbling.Status(), 0) << "no answer to a request that never came";

    // A keep-alive connection has the same time for its next request.
    RawConnection browser(web->Port());
    ASSERT_TRUE(browser.Send("GET /icon.svg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    browser.Receive(2000ms, "</svg>");
    EXPECT_EQ(browser.Status(), 200);
    EXPECT_FALSE(browser.ClosedWithin(500ms));
    EXPECT_TRUE(browser.ClosedWithin(3000ms));
}

TEST_F(WebAttackTest, FloodsOfHeadersOrBodyAreRefusedEarlyAndCostNoMemory)
{
    Start(true);
    const std::string head = "Host: 127.0.0.1\r\n";
    const std::string chunk = "1000\r\n" + std::string(4096, 'a') + "\r\n";
    struct Case {
        const char *what;
        std::string start;
        std::string repeated; // sent until the server refuses, up to 16 MB
        int status;
    };
    std::string manyHeaders = "GET /api/state HTTP/1.1\r\n" + head;
    for (int i = 0; i < 70; ++i)
        manyHeaders += "A" + std::to_string(i) + ": b\r\n";
    const Case cases[] = {
        {"endless headers", "GET /api/state HTTP/1.1\r\n" + head,
         "X-Flood: " + std::string(200, 'h') + "\r\n", 431},
        {"an endless request line", "GET /", std::string(1024, 'a'), 431},
        {"too many headers", manyHeaders + "\r\n", "", 431},
        {"an endless chunked login",
         "POST /login HTTP/1.1\r\n" + head +
             "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: "
             "chunked\r\n\r\n",
         chunk, 413},
        {"a login that announces a huge body",
         "POST /login HTTP/1.1\r\n" + head +
             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
             "1000000000\r\n\r\n",
         std::string(4096, 'p'), 413},
    };
    const double before = ResidentMb();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<RawConnection>> floods;
        for (int i = 0; i < 4; ++i) {
            floods.emplace_back(new RawConnection(web->Port(), Address(i, 1)));
            RawConnection &flood = *floods.back();
            ASSERT_TRUE(flood.Send(c.start));
            size_t sent = c.start.size();
            while (!c.repeated.empty() && sent < 16u * 1024 * 1024 && flood.Status() == 0 &&
                   flood.Send(c.repeated, 500ms))
                sent += c.repeated.size();
            flood.Receive(2000ms, "\r\n\r\n");
            EXPECT_EQ(flood.Status(), c.status) << flood.Received().substr(0, 200);
            EXPECT_LT(sent, 16u * 1024 * 1024) << "refused before the flood ended";
            EXPECT_TRUE(flood.ClosedWithin(3000ms));
        }
    }
    const double growth = ResidentMb() - before;
    EXPECT_LE(growth, 10.0) << "MB";
    auto state = web->Client().Get("/api/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 401) << "and the server answers as before";
}

TEST_F(WebAttackTest, LoginsInParallelFromOneAddressCheckOnePasswordAtATime)
{
    ASSERT_TRUE(filesOk);
    Start(true);
    const std::string body = "password=guess";
    const std::string request =
        "POST /login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(web->Port()) +
        "\r\nOrigin: " + web->Origin() +
        "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    std::vector<std::unique_ptr<RawConnection>> logins;
    for (int i = 0; i < 200; ++i) {
        logins.emplace_back(new RawConnection(web->Port(), "127.0.0.2"));
        logins.back()->Send(request, 100ms);
    }
    int checked = 0, waited = 0;
    for (auto &login : logins) {
        login->Receive(5000ms, "\r\n\r\n");
        const std::string &answer = login->Received();
        if (answer.find("Location: /login?failed=1") != std::string::npos)
            ++checked;
        else if (answer.find("Location: /login?wait=") != std::string::npos)
            ++waited;
    }
    EXPECT_GE(checked, 1) << logins[0]->Received();
    EXPECT_LE(checked, 2) << "passwords checked of 200 guesses at once";
    EXPECT_GE(waited, 30) << "the others are told to wait (the rest are over the connection limit)";

    // Another address is not held up by this one's brake.
    auto other = web->Client().Post("/login", {{"Origin", web->Origin()}},
                                    httplib::Params{{"password", "correct horse"}});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->get_header_value("Location"), "/");
}

TEST_F(WebAttackTest, AStopEndsEveryConnectionWithinASecond)
{
    Start(false);
    const std::string cookie = PageCookie();
    std::vector<std::unique_ptr<RawConnection>> clients;
    for (int i = 0; i < 50; ++i) {
        clients.emplace_back(new RawConnection(web->Port(), Address(i, 25)));
        ASSERT_TRUE(clients.back()->Send(kSlowStart));
    }
    for (int i = 0; i < 5; ++i) {
        clients.emplace_back(new RawConnection(web->Port(), "127.0.0.9"));
        ASSERT_TRUE(clients.back()->Send(
            "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\n\r\n"));
        clients.back()->Receive(2000ms, "data: ");
    }
    for (int i = 0; i < 100 && web->Server().OpenConnections() < 55; ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(web->Server().OpenConnections(), 55);
    const Clock::time_point start = Clock::now();
    web.reset();
    EXPECT_LE(Milliseconds(Clock::now() - start), 1000);
    for (auto &c : clients)
        EXPECT_TRUE(c->ClosedWithin(200ms));
}

TEST_F(WebAttackTest, HundredsOfOpenPagesCostNoThreadAndThePageIsStillServed)
{
    const int pages = kThreadChecked ? 100 : 500;
    ASSERT_TRUE(filesOk) << "the test needs 2048 open files";
    Start(false);
    const std::string cookie = PageCookie();
    std::vector<std::unique_ptr<RawConnection>> streams;
    for (int i = 0; i < pages; ++i) {
        streams.emplace_back(new RawConnection(web->Port(), Address(i, 50, 10)));
        ASSERT_TRUE(streams.back()->Send(
            "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\n\r\n"));
    }
    int started = 0;
    for (auto &s : streams)
        started += s->Receive(5000ms, "data: ").find("data: ") != std::string::npos ? 1 : 0;
    EXPECT_EQ(started, pages);
    EXPECT_EQ(web->Server().OpenStreams(), pages);

    httplib::Client client = web->Client();
    for (const char *path : {"/", "/app.js", "/api/state"}) {
        SCOPED_TRACE(path);
        const Clock::time_point start = Clock::now();
        auto r = client.Get(path, {{"Cookie", cookie}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_LE(Milliseconds(Clock::now() - start), 1000);
    }
    // Every page still hears of a change.
    for (auto &s : streams)
        s->Receive(0ms);
    std::vector<size_t> seen;
    for (auto &s : streams)
        seen.push_back(s->Received().size());
    zelsim::SetInput(dev, 1, true);
    int told = 0;
    for (const Clock::time_point until = Clock::now() + 5s; told < pages && Clock::now() < until;) {
        std::this_thread::sleep_for(50ms);
        told = 0;
        for (size_t i = 0; i < streams.size(); ++i)
            told += streams[i]->Receive(0ms).find("data: ", seen[i]) != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(told, pages);
}

TEST_F(WebAttackTest, AStreamOverTheLimitIsRefusedAndItsConnectionClosedAtOnce)
{
    HttpLimits limits;
    limits.mostStreams = 2;
    Start(false, limits);
    const std::string cookie = PageCookie();
    const std::string request =
        "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\n\r\n";
    RawConnection first(web->Port()), second(web->Port()), third(web->Port());
    ASSERT_TRUE(first.Send(request));
    ASSERT_TRUE(second.Send(request));
    first.Receive(2000ms, "data: ");
    second.Receive(2000ms, "data: ");
    ASSERT_EQ(web->Server().OpenStreams(), 2);
    ASSERT_TRUE(third.Send(request));
    EXPECT_TRUE(third.ClosedWithin(500ms));
    EXPECT_EQ(third.Status(), 503);
    const Clock::time_point start = Clock::now();
    auto state = web->Client().Get("/api/state", {{"Cookie", cookie}});
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    EXPECT_LE(Milliseconds(Clock::now() - start), 1000);
}

TEST_F(WebAttackTest, OneAddressHasABoundedShareOfTheConnections)
{
    Start(false);
    const int perSource = HttpLimits().mostPerSource;
    std::vector<std::unique_ptr<RawConnection>> mine;
    for (int i = 0; i < perSource + 10; ++i)
        mine.emplace_back(new RawConnection(web->Port(), "127.0.0.3"));
    std::this_thread::sleep_for(300ms);
    int refused = 0;
    for (auto &c : mine)
        refused += c->ClosedWithin(0ms) ? 1 : 0;
    EXPECT_EQ(refused, 10) << "the excess is closed at once, never queued";
    EXPECT_EQ(web->Server().OpenConnections(), perSource);
    RawConnection other(web->Port(), "127.0.0.4");
    ASSERT_TRUE(other.Send("GET /icon.svg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    other.Receive(1000ms, "</svg>");
    EXPECT_EQ(other.Status(), 200) << "another address is served at once";
}

} // namespace
