// The shipped zel-web (real hidapi, no controller attached) as its own
// process: how it refuses an unsafe or bad start, its warning for plain HTTP
// beyond loopback, HTTPS with the user's certificate, a clean stop, and the
// hash it makes of a password.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "child_program.h"
#include "free_port.h"
#include "settings_location_cases.h"
#include "password_hash.h"
#include "raw_connection.h"

using namespace std::chrono_literals;

namespace {

// Runs the program as a child whose input and output are files in a fresh folder. `pid` is the
// child that Wait() and TearDown() act on, so a test with two children must swap it by hand.
class WebProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zel_web_program_XXXXXX";
        // mkdtemp() writes the chosen name over the X's, so the pattern has to be a writable array
        // and not a pointer to a literal.
        dir = mkdtemp(pattern);
        port = FreeLoopbackPort();
        ASSERT_NE(port, 0) << "no free port on loopback";
    }
    void TearDown() override
    {
        KillProgram(pid);
        // rmdir() removes an empty folder and nothing else, so a test that leaves a new kind of
        // file here must add its name to this list or delete the file itself.
        for (const char *name :
             {"/zel-web.conf", "/stderr.txt", "/stdout.txt", "/stdin.txt", "/cert.pem", "/key.pem"})
            remove((dir + name).c_str());
        rmdir(dir.c_str());
    }

    std::string WriteConfig(const std::string &text, mode_t mode = 0600)
    {
        std::string path = dir + "/zel-web.conf";
        std::ofstream(path) << text;
        // Setting the mode after writing makes it exact whatever the umask is, which the cases on
        // file permissions depend on.
        chmod(path.c_str(), mode);
        return path;
    }

    void Spawn(const std::vector<std::string> &args, const std::string &input = "")
    {
        // The input is complete before the child starts. By default it is empty, so a program that
        // reads it meets the end at once instead of waiting.
        std::ofstream(dir + "/stdin.txt") << input;
        pid = SpawnProgram(ZEL_WEB_PROGRAM, args, dir + "/stdin.txt", dir + "/stdout.txt",
                           dir + "/stderr.txt");
    }

    // The exit status, or -1 when it still runs after `timeout`.
    int Wait(std::chrono::milliseconds timeout = 10000ms)
    {
        const int status = WaitForExit(pid, timeout);
        // The child has been reaped and its number may be given to another process, so it is
        // forgotten here. After a timeout `pid` stays, and TearDown() can still kill the child.
        if (status >= 0)
            pid = -1;
        return status;
    }

    std::string Output(const char *name = "/stderr.txt") const { return FileText(dir + name); }

    bool WaitForLog(const std::string &text)
    {
        // 500 looks 20 ms apart make about 10 s. The loop does not notice that the child has
        // ended, so a failed start costs the full wait.
        for (int i = 0; i < 500; ++i) {
            if (Output().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::string Listen(const char *host = "127.0.0.1") const
    {
        return std::string(host) + ":" + std::to_string(port);
    }

    std::string dir;
    int port = 0;
    pid_t pid = -1;
};

const std::string &Hash()
{
    // Hashing is slow by design, so it is done once, with the smallest iteration count, and shared
    // by the tests that need a password.
    static const std::string hash = HashPassword("let me in", kMinPasswordIterations);
    return hash;
}

// The settings file it takes by the rule of every program, named in its
// start log; a named file that it cannot use stops the start (status 2)
// with the file and the line.
TEST_F(WebProgramTest, FindsItsSettingsFileByTheRuleOfEveryProgram)
{
    const KeptXdgConfigHome keptConfigHome;
    const std::string folder = dir + "/case";
    for (const settings_location_case &c : kSettingsLocationCases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder, so a settings file left by the one before cannot
        // be found by mistake.
        std::filesystem::remove_all(folder);
        mkdir(folder.c_str(), 0700);
        MakeSettingsLocationCase(c, folder);
        std::string config = "[web]\nlisten = " + Listen() + "\n";
        // An empty `named` leaves the settings line out, and the program has to find the file by
        // itself.
        if (c.named[0])
            config += "settings = " + folder + "/" + c.named + "\n";
        std::ofstream(dir + "/stdin.txt") << "";
        // Spawn() is bypassed because this call also passes the case's folder.
        pid = SpawnProgram(ZEL_WEB_PROGRAM, {"--config", WriteConfig(config)}, dir + "/stdin.txt",
                           dir + "/stdout.txt", dir + "/stderr.txt", folder);
        const std::string expected = SettingsLocationExpected(c, folder);
        if (c.starts) {
            // The newline belongs to the match: without it a longer path that begins the same way
            // would pass too.
            EXPECT_TRUE(WaitForLog(expected + "\n")) << Output();
            KillProgram(pid);
            pid = -1;
        } else {
            EXPECT_EQ(Wait(), 2);
            EXPECT_NE(Output().find(expected + "\n"), std::string::npos) << Output();
        }
    }
    // TearDown() does not know this folder, and its rmdir() would fail while it exists.
    std::filesystem::remove_all(folder);
}

TEST_F(WebProgramTest, AnUnsafeOrBadStartIsRefusedWithItsReason)
{
    struct Case {
        const char *what;
        std::string config; // "" for none
        mode_t mode;
        std::vector<std::string> args;
        const char *expected;
    };
    // The two modes part the two checks: 0644 lets others read but not write, 0622 lets them write
    // but not read. In the last case the port is above 65535 and stands on the second line, hence
    // ":2:" in the message.
    const Case cases[] = {
        {"beyond loopback without a password",
         "",
         0600,
         {"--listen", "0.0.0.0:8080"},
         "set password_hash"},
        {"beyond loopback without HTTPS",
         "[web]\npassword_hash = " + Hash() + "\n",
         0600,
         {"--listen", "[::]:8080"},
         "insecure_http = true"},
        {"a hash others can read",
         "[web]\npassword_hash = " + Hash() + "\n",
         0644,
         {},
         "every user can read it"},
        {"a hash others can change",
         "[web]\npassword_hash = " + Hash() + "\n",
         0622,
         {},
         "other users can change it"},
        {"a bad listen address",
         "",
         0600,
         {"--listen", "localhost"},
         "--listen: \"localhost\" is not ADDRESS:PORT"},
        {"a bad line", "[web]\nlisten = 127.0.0.1:99999\n", 0600, {}, "zel-web.conf:2: listen"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        // Cases without a config text get no --config at all, so the refusal comes from the
        // arguments alone.
        if (!c.config.empty()) {
            args.push_back("--config");
            args.push_back(WriteConfig(c.config, c.mode));
        }
        Spawn(args);
        EXPECT_EQ(Wait(), 2);
        EXPECT_NE(Output().find(c.expected), std::string::npos) << Output();
        EXPECT_EQ(Output().find(Hash()), std::string::npos) << "the hash is never logged";
    }
}

TEST_F(WebProgramTest, PlainHttpBeyondLoopbackWarnsAndAStopIsClean)
{
    const std::string config =
        WriteConfig("[web]\npassword_hash = " + Hash() + "\ninsecure_http = yes\n");
    Spawn({"--config", config, "--listen", Listen("0.0.0.0")});
    // This line in the log shows that the start is through; the second program and the request
    // below rely on that.
    ASSERT_TRUE(WaitForLog("(password)")) << Output();
    EXPECT_NE(Output().find("warning: plain HTTP on 0.0.0.0"), std::string::npos) << Output();

    // The port is taken: a second one cannot listen.
    const pid_t first = pid;
    Spawn({"--listen", Listen("127.0.0.1")});
    const int second = Wait();
    // A second program that did start must be killed now, since `pid` goes back to the first and
    // TearDown() would miss it.
    if (second < 0) {
        KillProgram(pid);
    }
    EXPECT_EQ(second, 1);
    EXPECT_NE(Output().find("cannot listen on 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << Output();

    pid = first;
    httplib::Client client("127.0.0.1", port);
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    // Without a session the front page answers with a redirect and not with the page itself.
    EXPECT_EQ(page->status, 303);
    kill(pid, SIGTERM);
    EXPECT_EQ(Wait(), 0);
}

TEST_F(WebProgramTest, HttpsWithTheUsersCertificate)
{
    // With -nodes the key is written without a passphrase, so the program can load it unattended.
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout " + dir +
        "/key.pem -out " + dir + "/cert.pem >/dev/null 2>&1";
    if (system(make.c_str()) != 0)
        GTEST_SKIP() << "openssl cannot make a certificate here";
    const std::string config =
        WriteConfig("[web]\npassword_hash = " + Hash() + "\ncert_file = " + dir +
                    "/cert.pem\nkey_file = " + dir + "/key.pem\n");
    Spawn({"--config", config, "--listen", Listen("0.0.0.0")});
    ASSERT_TRUE(WaitForLog("on https://0.0.0.0:" + std::to_string(port))) << Output();
    EXPECT_EQ(Output().find("plain HTTP"), std::string::npos) << Output();

    httplib::SSLClient client("127.0.0.1", port);
    // The certificate is self-signed, so a client that verified it would refuse the connection.
    client.enable_server_certificate_verification(false);
    httplib::Params form{{"password", "let me in"}};
    const httplib::Headers origin{{"Origin", "https://127.0.0.1:" + std::to_string(port)}};
    // The first login, with nobody else connected, sets the measure. The second may take one
    // second more than that, so a slow computer does not fail the test.
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.Post("/login", origin, form));
    const auto alone = std::chrono::steady_clock::now() - start;
    // Clients stuck in their handshake hold no one else up.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 40; ++i) {
        slow.emplace_back(new RawConnection(port, "127.0.0." + std::to_string(2 + i / 20)));
        // A TLS record header is five bytes long, so after four the server is still waiting for
        // the rest.
        slow.back()->Send(std::string("\x16\x03\x01\x02", 4));
    }
    httplib::SSLClient second("127.0.0.1", port);
    second.enable_server_certificate_verification(false);
    start = std::chrono::steady_clock::now();
    auto login = second.Post("/login", origin, form);
    EXPECT_LE(std::chrono::steady_clock::now() - start, alone + 1s) << "beside 40 stuck handshakes";
    ASSERT_TRUE(login) << httplib::to_string(login.error());
    // The redirect to the front page shows that the password was accepted, not merely that an
    // answer came in time.
    EXPECT_EQ(login->get_header_value("Location"), "/");
    EXPECT_NE(login->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);

    httplib::Client plain("127.0.0.1", port);
    auto told = plain.Get("/");
    ASSERT_TRUE(told) << "a plain request to the HTTPS port is told where to go";
    EXPECT_EQ(told->status, 400);
    EXPECT_NE(told->body.find("https://127.0.0.1:" + std::to_string(port) + "/"), std::string::npos)
        << told->body;
    EXPECT_EQ(told->get_header_value("Set-Cookie"), "") << "and nothing else: no page, no session";
}

TEST_F(WebProgramTest, AKeyBehindAPassphraseIsRefusedWithoutAPrompt)
{
    const std::string make = "openssl req -x509 -newkey rsa:2048 -passout pass:secret -days 2 "
                             "-subj /CN=localhost -keyout " +
                             dir + "/key.pem -out " + dir + "/cert.pem >/dev/null 2>&1";
    if (system(make.c_str()) != 0)
        GTEST_SKIP() << "openssl cannot make a certificate here";
    const std::string config =
        WriteConfig("[web]\ncert_file = " + dir + "/cert.pem\nkey_file = " + dir + "/key.pem\n");
    // The right passphrase lies ready on standard input, and the start must fail all the same.
    Spawn({"--config", config, "--listen", Listen()}, "secret\nsecret\n");
    EXPECT_EQ(Wait(), 1);
    EXPECT_NE(Output().find("is protected by a passphrase"), std::string::npos) << Output();
    // These words are part of OpenSSL's own prompt, which would appear if the library were left to
    // ask.
    EXPECT_EQ(Output().find("PEM pass phrase"), std::string::npos) << "no prompt: " << Output();
}

TEST_F(WebProgramTest, TheHashItPrintsChecksThePassword)
{
    Spawn({"--hash-password"}, "horse battery\n");
    // 600000 iterations can take a while on a slow computer, hence 30 s instead of the usual 10.
    ASSERT_EQ(Wait(30000ms), 0) << Output();
    const std::string line = Output("/stdout.txt");
    ASSERT_EQ(line.rfind("password_hash = pbkdf2-sha256$600000$", 0), 0u) << line;
    // "password_hash = " is 16 characters long, and the 17th one dropped is the newline at the end
    // of the line.
    const std::string hash = line.substr(16, line.size() - 17);
    EXPECT_TRUE(PasswordMatches("horse battery", hash));
    // The newline that ended the input is not part of the password, so a password with it must not
    // match.
    EXPECT_FALSE(PasswordMatches("horse battery\n", hash));

    Spawn({"--hash-password"}, "\n");
    EXPECT_EQ(Wait(), 2) << "an empty password";
}

// What the program on the terminal `pty` wrote until `until` appeared, it
// ended, or 30 s passed.
std::string ReadTerminal(int pty, const std::string &until)
{
    std::string text;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (text.find(until) == std::string::npos && std::chrono::steady_clock::now() < end) {
        // Waiting in steps of 100 ms lets the loop look at its deadline even when the program
        // writes nothing.
        pollfd wait{pty, POLLIN, 0};
        if (poll(&wait, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = read(pty, buffer, sizeof buffer);
        if (n <= 0)
            break; // the program ended (EIO)
        // A prompt may arrive in pieces, so the search runs over all the text so far and not over
        // one read.
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

TEST_F(WebProgramTest, AtATerminalThePasswordIsAskedTwice)
{
    struct Case {
        const char *second;
        int status;
        const char *says;
    };
    const Case cases[] = {
        {"horse battery", 0, "password_hash = pbkdf2-sha256$"},
        {"horse batery", 2, "the two passwords differ"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.second);
        int terminal = -1;
        // The child gets a real terminal as its standard streams, where Spawn() would give it
        // files; `terminal` is the end that the test types into and reads.
        pid = forkpty(&terminal, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execl(ZEL_WEB_PROGRAM, ZEL_WEB_PROGRAM, "--hash-password",
                  static_cast<char *>(nullptr));
            // Reached if execl() fails. _exit() ends the forked copy without running the exit
            // handlers of the test program.
            _exit(127);
        }
        // The test types after the prompt has come: text sent earlier could be echoed before the
        // program turns the echo off.
        EXPECT_NE(ReadTerminal(terminal, "Password: ").find("Password: "), std::string::npos);
        // "horse battery" has 13 characters, and the newline makes 14.
        ASSERT_EQ(write(terminal, "horse battery\n", 14), 14);
        const std::string again = ReadTerminal(terminal, "again: ");
        EXPECT_NE(again.find("The same password again: "), std::string::npos) << again;
        EXPECT_EQ(again.find("horse"), std::string::npos) << "not echoed";
        const std::string second = std::string(c.second) + "\n";
        ASSERT_EQ(write(terminal, second.data(), second.size()),
                  static_cast<ssize_t>(second.size()));
        // The program does not print this text, so the call reads on until the program ends or the
        // 30 s are over, and collects all that it said.
        const std::string said = ReadTerminal(terminal, "\x01never");
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(Wait(30000ms), c.status);
        // Closed after the exit, because closing this end earlier would hang up the terminal under
        // the running program.
        close(terminal);
    }
}

} // namespace
