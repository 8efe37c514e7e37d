// zel-web's configuration file and start checks, and its password hashes:
// every key read as written, every bad line refused with its line number
// (and never with the secret in the message), the guards that keep a
// listener beyond loopback from starting open, and hashes that check only
// the right password.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "password_hash.h"
#include "web_config.h"

namespace {

class WebConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zel_web_config_XXXXXX";
        dir = mkdtemp(pattern);
        path = dir + "/zel-web.conf";
    }
    void TearDown() override
    {
        remove(path.c_str());
        remove((dir + "/cert.pem").c_str());
        rmdir(dir.c_str());
    }
    bool Load(const std::string &text, WebConfig &config, std::string &error, mode_t mode = 0600)
    {
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
        return LoadWebConfig(path, config, error);
    }
    std::string dir, path;
};

const std::string &Hash()
{
    static const std::string hash = HashPassword("s3cret pass", kMinPasswordIterations);
    return hash;
}

TEST_F(WebConfigTest, EveryKeyIsReadAsWritten)
{
    WebConfig config;
    std::string error;
    ASSERT_TRUE(Load(
        "# comment\n[web]\nlisten = [::]:8443\npassword_hash = " + Hash() +
            "\ncert_file = /c.pem\nkey_file = /k.pem\ninsecure_http = yes\nsession_minutes = 15\n"
            "settings = /etc/zel-web/vevezuveru.rc\npoll_interval_ms = 100\n; other\nrescan = 0\n",
        config, error))
        << error;
    EXPECT_EQ(config.host, "::");
    EXPECT_EQ(config.port, 8443);
    EXPECT_EQ(config.passwordHash, Hash());
    EXPECT_EQ(config.certFile, "/c.pem");
    EXPECT_EQ(config.keyFile, "/k.pem");
    EXPECT_TRUE(config.insecureHttp);
    EXPECT_EQ(config.sessionMinutes, 15);
    EXPECT_EQ(config.settingsPath, "/etc/zel-web/vevezuveru.rc");
    EXPECT_EQ(config.pollMs, 100);
    EXPECT_EQ(config.rescanSeconds, 0);
}

TEST_F(WebConfigTest, ABadLineStopsTheStartWithWhereAndWhy)
{
    struct Case {
        const char *text;
        const char *expected; // in the message, after "FILE:LINE: "
    };
    const Case cases[] = {
        {"[web]\nlisten = 8080\n", ":2: listen \"8080\" is not ADDRESS:PORT"},
        {"[web]\nlisten = 127.0.0.1:0\n",
         ":2: listen \"127.0.0.1:0\": the port is a number from 1 to 65535"},
        {"[web]\nlisten = ::1:80\n", ":2: listen \"::1:80\" is not ADDRESS:PORT"},
        {"[web]\npassword_hash = plain-password\n", ":2: password_hash is not a password hash"},
        {"[web]\npassword_hash = pbkdf2-sha256$1000$AAAAAAAAAAAAAAAAAAAAAA==$AAAA\n",
         ":2: password_hash has an iteration count"},
        {"[web]\ninsecure_http = maybe\n", ":2: insecure_http expects true or false"},
        {"[web]\nsession_minutes = 0\n",
         ":2: session_minutes expects a whole number from 1 to 10080"},
        {"[web]\npoll_interval_ms = 5\n", ":2: poll_interval_ms expects"},
        {"[web]\nport = 80\n", ":2: unknown option \"port\""},
        {"[web]\nrescan = 1\nrescan = 2\n", ":3: \"rescan\" is given twice in [web]"},
        {"listen = 127.0.0.1:80\n", ":1: \"listen\" comes before any section"},
        {"[broker]\n", ":1: unknown section [broker]"},
        {"[web\n", ":1: a section header ends with ']'"},
        {"[web]\njust words\n", ":2: expected \"key = value\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        WebConfig config;
        std::string error;
        EXPECT_FALSE(Load(c.text, config, error));
        EXPECT_NE(error.find(path + c.expected), std::string::npos) << error;
    }
    WebConfig config;
    std::string error;
    EXPECT_FALSE(Load("[web]\npassword_hash = my-plain-secret\n", config, error));
    EXPECT_EQ(error.find("my-plain-secret"), std::string::npos)
        << "the value is never shown: " << error;
}

TEST_F(WebConfigTest, AListenerBeyondLoopbackNeedsAPasswordAndHttpsOrConsent)
{
    std::ofstream(dir + "/cert.pem") << "x";
    struct Case {
        const char *what;
        std::string host;
        bool password;
        bool tls;
        bool insecure;
        const char *error;   // "" when it starts
        const char *warning; // "" for none
    };
    const Case cases[] = {
        {"loopback, open", "127.0.0.1", false, false, false, "", ""},
        {"loopback by name", "localhost", false, false, false, "", ""},
        {"loopback IPv6", "::1", false, false, false, "", ""},
        {"all networks without a password", "0.0.0.0", false, true, false, "set password_hash", ""},
        {"an address without a password", "192.168.1.20", false, false, true, "set password_hash",
         ""},
        {"all networks, plain HTTP not asked for", "0.0.0.0", true, false, false, "without HTTPS",
         ""},
        {"all networks, plain HTTP asked for", "::", true, false, true, "", "plain HTTP on ::"},
        {"all networks with HTTPS", "0.0.0.0", true, true, false, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WebConfig config;
        config.host = c.host;
        if (c.password)
            config.passwordHash = Hash();
        if (c.tls)
            config.certFile = config.keyFile = dir + "/cert.pem";
        config.insecureHttp = c.insecure;
        std::string error, warning;
        EXPECT_EQ(FinishWebConfig(config, "", error, warning), std::string(c.error).empty())
            << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_NE(warning.find(c.warning), std::string::npos) << warning;
        EXPECT_EQ(warning.empty(), std::string(c.warning).empty()) << warning;
    }

    WebConfig half;
    half.certFile = dir + "/cert.pem";
    std::string error, warning;
    EXPECT_FALSE(FinishWebConfig(half, "", error, warning));
    EXPECT_NE(error.find("cert_file and key_file go together"), std::string::npos);
    half.keyFile = dir + "/missing.pem";
    EXPECT_FALSE(FinishWebConfig(half, "", error, warning));
    EXPECT_NE(error.find("missing.pem: cannot be read"), std::string::npos);
}

TEST_F(WebConfigTest, AFileWithTheHashThatOthersCanReadOrChangeIsRefused)
{
    WebConfig config;
    std::string error, warning;
    ASSERT_TRUE(Load("[web]\npassword_hash = " + Hash() + "\n", config, error, 0644)) << error;
    EXPECT_FALSE(FinishWebConfig(config, path, error, warning));
    EXPECT_NE(error.find("every user can read it"), std::string::npos) << error;
    chmod(path.c_str(), 0640);
    EXPECT_TRUE(FinishWebConfig(config, path, error, warning)) << error;
    for (mode_t changeable : {0622, 0620, 0602}) {
        chmod(path.c_str(), changeable);
        EXPECT_FALSE(FinishWebConfig(config, path, error, warning)) << std::oct << changeable;
        EXPECT_NE(error.find("other users can change it"), std::string::npos) << error;
    }
    chmod(path.c_str(), 0600);
    EXPECT_TRUE(FinishWebConfig(config, path, error, warning)) << error;
    WebConfig open;
    ASSERT_TRUE(Load("[web]\nlisten = 127.0.0.1:9000\n", open, error, 0644));
    EXPECT_TRUE(FinishWebConfig(open, path, error, warning)) << "no secret in it: " << error;
}

TEST(PasswordHash, OnlyTheRightPasswordMatchesAndEveryHashIsSalted)
{
    const std::string a = HashPassword("correct horse", kMinPasswordIterations);
    const std::string b = HashPassword("correct horse", kMinPasswordIterations);
    EXPECT_EQ(a.rfind("pbkdf2-sha256$100000$", 0), 0u) << a;
    EXPECT_NE(a, b) << "a new salt each time";
    EXPECT_TRUE(PasswordMatches("correct horse", a));
    EXPECT_TRUE(PasswordMatches("correct horse", b));
    for (const char *wrong : {"", "correct hors", "correct horse ", "Correct horse"})
        EXPECT_FALSE(PasswordMatches(wrong, a)) << wrong;
    std::string why;
    EXPECT_TRUE(PasswordHashUsable(a, why)) << why;
    std::string damaged = a;
    damaged.back() = damaged.back() == 'A' ? 'B' : 'A';
    EXPECT_FALSE(PasswordMatches("correct horse", damaged.substr(0, damaged.size() - 2) + "!="));
    EXPECT_FALSE(PasswordMatches("correct horse", "pbkdf2-sha256$100000$$"));
    EXPECT_EQ(RandomToken().size(), 64u);
    EXPECT_NE(RandomToken(), RandomToken());
}

} // namespace
