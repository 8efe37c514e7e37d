// The configuration file, the command-line broker address, topic and
// payload reading.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "bridge_config.h"
#include "config_file.h"
#include "line_layout.h"
#include "topics.h"

namespace {

// Feeds literal texts, addresses, topics and payloads to the bridge's parsers and compares the
// resulting fields or the start of the error message. Configuration texts travel through a real
// file: WriteConfig creates it, Load hands it to LoadBridgeConfig, deletes it and cuts its random
// name off the error, so that tables can hold fixed messages such as ":2: ...". Most tests are
// tables of cases run in a loop, with the outputs set up anew for each row so that no row sees the
// values of an earlier one. FinishBridgeConfig is tested apart from reading, on configurations
// filled in directly in code.
std::string WriteConfig(const std::string &text)
{
    // mkstemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal. Afterwards it holds the real name.
    char path[] = "/tmp/zel_mqtt_conf_XXXXXX";
    const int fd = mkstemp(path);
    close(fd);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes it,
    // so the text is in the file before the path is returned.
    std::ofstream(path) << text;
    return path;
}

// The temporary file is gone on return, whatever the result. On failure a message such as
// "/tmp/zel_mqtt_conf_ab12cd:2: reason" comes back as ":2: reason"; one that does not start with
// the path is left as it is.
bool Load(const std::string &text, BridgeConfig &config, std::string &error)
{
    const std::string path = WriteConfig(text);
    const bool ok = LoadBridgeConfig(path, config, error);
    remove(path.c_str());
    // Messages name the file; keep only what follows it.
    if (!ok && error.compare(0, path.size(), path) == 0)
        error = error.substr(path.size());
    return ok;
}

TEST(BridgeConfigTest, ReadsEveryOption)
{
    BridgeConfig config;
    std::string error;
    // One text mixes the accepted spellings: both comment signs, an empty line, blanks before a
    // key and around "=", none around it, and a section name with a capital. The key "prefix"
    // occurs in two sections and must reach two different fields.
    ASSERT_TRUE(
        Load("# comment\n; comment\n\n"
             "[broker]\n host = broker.example\nport=8883\nclient_id = boiler\nusername = zel\n"
             "password = p#ss word;x \nkeepalive = 30\ntls = YES\nreconnect_max = 10\n"
             "[Bridge]\nprefix = house/zel\nhost_part = boiler\nsettings = /etc/zel/v.rc\n"
             "poll_interval_ms = 500\nrefresh = 120\nrescan = 0\n"
             "[homeassistant]\ndiscovery = off\nprefix = ha\nstatus_topic = ha/birth\n",
             config, error))
        << error;
    EXPECT_EQ(config.broker.host, "broker.example");
    EXPECT_EQ(config.broker.port, 8883);
    EXPECT_EQ(config.broker.clientId, "boiler");
    EXPECT_EQ(config.broker.username, "zel");
    // Inside a value "#" and ";" are ordinary characters and do not start a comment. The inner
    // blank stays, while the one at the end of the line is dropped.
    EXPECT_EQ(config.broker.password, "p#ss word;x");
    EXPECT_EQ(config.broker.keepaliveSeconds, 30);
    EXPECT_TRUE(config.broker.tls);
    // The option is in seconds and the field in milliseconds, so 10 becomes 10000. The poll
    // interval below is in milliseconds in both places and stays 500.
    EXPECT_EQ(config.broker.reconnectMaxMs, 10000);
    EXPECT_EQ(config.prefix, "house/zel");
    EXPECT_EQ(config.hostPart, "boiler");
    EXPECT_EQ(config.settingsPath, "/etc/zel/v.rc");
    EXPECT_EQ(config.pollMs, 500);
    EXPECT_EQ(config.refreshSeconds, 120);
    // Zero is a valid value here, unlike for the port, where the next test expects it to be
    // refused.
    EXPECT_EQ(config.rescanSeconds, 0);
    EXPECT_FALSE(config.discovery);
    EXPECT_EQ(config.discoveryPrefix, "ha");
    EXPECT_EQ(config.statusTopic, "ha/birth");
}

TEST(BridgeConfigTest, BadFilesStopWithTheLineAndTheReason)
{
    struct Case {
        const char *text;
        // Null means that the text must load; otherwise this is how the message must begin once
        // Load has cut off the path.
        const char *error;
    };
    // The number after the first colon is the line in the file, with empty lines counted:
    // host_part after a blank line is reported as 3. A repeated key is reported at its second
    // place. 99999999999 does not fit in 32 bits and must give the same message as text that is no
    // number, not a wrapped value.
    const Case cases[] = {
        {"[broker]\ntls = false\n", nullptr},
        {"[broker]\ntls = flase\n", ":2: [broker] tls expects true or false"},
        {"[homeassistant]\ndiscovery = \n", ":2: [homeassistant] discovery expects true or false"},
        {"[broker]\nport = 0\n", ":2: [broker] port expects a whole number from 1 to 65535"},
        {"[broker]\nport = 1883x\n", ":2: [broker] port expects a whole number"},
        {"[broker]\nport = -1\n", ":2: [broker] port expects a whole number"},
        {"[broker]\nport = 99999999999\n", ":2: [broker] port expects a whole number"},
        {"[broker]\nhots = x\n", ":2: unknown option \"hots\" in [broker]"},
        {"[brokers]\n", ":1: unknown section [brokers]"},
        {"host = x\n", ":1: \"host\" comes before any section"},
        {"[broker]\nhost\n", ":2: expected \"key = value\""},
        {"[broker\n", ":1: a section header ends with ']'"},
        {"[broker]\nhost = a\nhost = b\n", ":3: \"host\" is given twice in [broker]"},
        {"[bridge]\npoll_interval_ms = 5\n",
         ":2: [bridge] poll_interval_ms expects a whole number from 20"},
        // Texts that would make topics, ids or names the broker refuses.
        {"[bridge]\nprefix = z\xffl\n", ":2: [bridge] prefix is not valid UTF-8 text"},
        {"[bridge]\n\nhost_part = caf\xc3\n", ":3: [bridge] host_part is not valid UTF-8 text"},
        {"[bridge]\nprefix = \xc0\xafzel\n",
         ":2: [bridge] prefix is not valid UTF-8 text"}, // overlong "/"
        {"[bridge]\nprefix = caf\xc3\xa9\n", nullptr},
        {"[bridge]\nprefix = zel/#\n", ":2: [bridge] prefix \"zel/#\" is not a usable topic part"},
        {"[bridge]\nprefix = /zel\n", ":2: [bridge] prefix \"/zel\" is not a usable topic part"},
        {"[bridge]\nprefix =\n", ":2: [bridge] prefix \"\" is not a usable topic part"},
        {"[bridge]\nhost_part = a/\n", ":2: [bridge] host_part \"a/\" is not a usable topic part"},
        {"[bridge]\nhost_part =\n", nullptr}, // this computer's name
        {"[homeassistant]\nstatus_topic = ha/+/status\n",
         ":2: [homeassistant] status_topic \"ha/+/status\""},
        {"[homeassistant]\nprefix = ha//x\n",
         ":2: [homeassistant] prefix \"ha//x\" is not a usable topic part"},
        {"[broker]\nusername = z\xff\n", ":2: [broker] username is not valid UTF-8 text"},
        {"[broker]\nclient_id = z\xff\n", ":2: [broker] client_id is not valid UTF-8 text"},
        {"[broker]\nusername = z\npassword = \xff\xfe\n", nullptr}, // a password is bytes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        BridgeConfig config;
        std::string error;
        const bool ok = Load(c.text, config, error);
        if (!c.error) {
            EXPECT_TRUE(ok) << error;
            // Skips the checks below, since strlen must not be given a null pointer.
            continue;
        }
        ASSERT_FALSE(ok);
        // Compares only the first strlen(c.error) characters, so a row may leave off the end of a
        // message, as "from 20" does. A message shorter than the expected text still fails.
        EXPECT_EQ(error.compare(0, strlen(c.error), c.error), 0) << error;
    }
    BridgeConfig config;
    std::string error;
    // Calls the loader directly instead of through Load, so the path at the front of the message
    // is checked as well.
    EXPECT_FALSE(LoadBridgeConfig("/nonexistent/zel-mqtt.conf", config, error));
    EXPECT_EQ(error, "/nonexistent/zel-mqtt.conf: cannot be opened (No such file or directory)");

    // A folder or a pipe is refused at once; a pipe must not block the start.
    char folder[] = "/tmp/zel_mqtt_conf_dir_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string pipe = std::string(folder) + "/pipe.conf";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(LoadBridgeConfig(folder, config, error));
    EXPECT_EQ(error, std::string(folder) + ": is a folder, not a configuration file");
    // Nothing has the other end of the pipe open, so a plain blocking open for reading would hang
    // the test here instead of failing it.
    EXPECT_FALSE(LoadBridgeConfig(pipe, config, error));
    EXPECT_EQ(error, pipe + ": is not a regular file");
    // The pipe has to go first, because rmdir only removes an empty folder.
    remove(pipe.c_str());
    rmdir(folder);
}

// Covers a load that succeeds and two that fail with the secret in the text, searching both
// messages for "Secret", the part common to the two passwords.
TEST(BridgeConfigTest, ThePasswordNeverAppearsInAMessage)
{
    BridgeConfig config;
    std::string error;
    ASSERT_TRUE(Load("[broker]\nusername = u\npassword = Secret-123\n", config, error)) << error;
    // The message for a key given twice may name the key but must not quote either value.
    EXPECT_FALSE(Load("[broker]\npassword = Secret-123\npassword = Secret-456\n", config, error));
    EXPECT_EQ(error.find("Secret"), std::string::npos) << error;
    // Here the secret stands under the wrong key. The message for a number option must not repeat
    // the refused text, although the one for a bad prefix does quote its value.
    EXPECT_FALSE(Load("[broker]\nkeepalive = Secret-123\n", config, error));
    EXPECT_EQ(error.find("Secret"), std::string::npos) << error;
}

TEST(BridgeConfigTest, StrictBooleans)
{
    struct Case {
        const char *text;
        bool ok;
        // Has no meaning in rows where ok is false; the loop compares it only for accepted texts.
        bool value;
    };
    const Case cases[] = {{"true", true, true}, {"TRUE", true, true},     {"yes", true, true},
                          {"On", true, true},   {"1", true, true},        {"false", true, false},
                          {"No", true, false},  {"off", true, false},     {"0", true, false},
                          {"", false, false},   {"2", false, false},      {"truee", false, false},
                          {"f", false, false},  {"enabled", false, false}};
    for (const Case &c : cases) {
        // Starts as the opposite of the expected result, so a parser that returns true without
        // setting the value fails the row.
        bool value = !c.value;
        EXPECT_EQ(ParseConfigBool(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(BridgeConfigTest, FinishingChecksWhatOptionsCannotAlone)
{
    struct Case {
        // Spoils or extends a configuration that is otherwise acceptable. The first row changes
        // nothing and proves that this starting point passes.
        std::function<void(BridgeConfig &)> change;
        const char *error; // null: accepted
    };
    // These values are set in code and never pass through the file reader, so the topic and UTF-8
    // rules must hold at this stage too. The messages carry no file or line. /etc/hostname stands
    // in as a readable file: the last row expects it to be accepted as ca_file, so being readable
    // is enough here.
    const Case cases[] = {
        {[](BridgeConfig &) {}, nullptr},
        {[](BridgeConfig &c) { c.prefix = "zel/#"; },
         "[bridge] prefix \"zel/#\" is not a usable topic part"},
        {[](BridgeConfig &c) { c.prefix = "/zel"; },
         "[bridge] prefix \"/zel\" is not a usable topic part"},
        {[](BridgeConfig &c) { c.prefix = "a//b"; },
         "[bridge] prefix \"a//b\" is not a usable topic part"},
        {[](BridgeConfig &c) { c.hostPart = "a+b"; },
         "[bridge] host_part \"a+b\" is not a usable topic part"},
        {[](BridgeConfig &c) { c.discoveryPrefix = ""; },
         "[homeassistant] prefix \"\" is not a usable topic part"},
        {[](BridgeConfig &c) { c.prefix = "z\xff"; },
         "[bridge] prefix is not valid UTF-8 text"}, // --prefix
        {[](BridgeConfig &c) { c.broker.password = "x"; },
         "[broker] password is given without a username"},
        {[](BridgeConfig &c) { c.broker.caFile = "/etc/hostname"; },
         "[broker] ca_file, cert_file and key_file need tls = true"},
        {[](BridgeConfig &c) {
             // Without this the row would break the rule that certificate files need tls = true,
             // and would not single out the rule about the pair.
             c.broker.tls = true;
             c.broker.certFile = "/etc/hostname";
         },
         "[broker] cert_file and key_file go together"},
        {[](BridgeConfig &c) {
             c.broker.tls = true;
             c.broker.caFile = "/nonexistent/ca.crt";
         },
         "[broker] ca_file /nonexistent/ca.crt: cannot be read"},
        {[](BridgeConfig &c) {
             c.broker.tls = true;
             c.broker.caFile = "/etc/hostname";
         },
         nullptr},
    };
    for (const Case &c : cases) {
        BridgeConfig config;
        // A fixed host part keeps the rows independent of the name of the computer that runs the
        // test.
        config.hostPart = "h";
        c.change(config);
        std::string error;
        const bool ok = FinishBridgeConfig(config, error);
        if (!c.error) {
            EXPECT_TRUE(ok) << error;
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(error.compare(0, strlen(c.error), c.error), 0) << error;
    }
    BridgeConfig config;
    config.hostPart = "boiler";
    std::string error;
    ASSERT_TRUE(FinishBridgeConfig(config, error));
    // No client_id was given, so finishing builds one from the host part and the installation tag.
    EXPECT_EQ(config.broker.clientId, "zel-mqtt-boiler-" + InstallationTag());
    EXPECT_EQ(config.statusTopic, "homeassistant/status");
}

TEST(BridgeConfigTest, HostPartsAndBrokerAddresses)
{
    // The part from the dot on is dropped and the hyphen is kept. In the next line the blank and
    // "#" each become an underscore, and an empty name gives "host", so the result is never an
    // empty topic part.
    EXPECT_EQ(SanitizeHostPart("boiler-room.local"), "boiler-room");
    EXPECT_EQ(SanitizeHostPart("garage pi#2"), "garage_pi_2");
    EXPECT_EQ(SanitizeHostPart(""), "host");

    struct Case {
        const char *text;
        bool ok;
        const char *host;
        int port;
    };
    // An IPv6 address needs brackets, which separate its own colons from the one before the port:
    // "[::1]:1885" gives ::1 and 1885, while a bare "::1" is refused. A colon must be followed by
    // a port from 1 to 65535, hence the rows for 0, 65536 and nothing at all.
    const Case cases[] = {
        {"broker", true, "broker", 1883},
        {"broker:1884", true, "broker", 1884},
        {"10.0.0.2:8883", true, "10.0.0.2", 8883},
        {"[::1]:1885", true, "::1", 1885},
        {"[::1]", true, "::1", 1883},
        {"::1", false, "", 0},
        {"broker:", false, "", 0},
        {":1883", false, "", 0},
        {"broker:0", false, "", 0},
        {"broker:65536", false, "", 0},
        {"broker:12ab", false, "", 0},
        {"[::1", false, "", 0},
        {"[::1]x", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case &c : cases) {
        // A marker value: after a refused address it must still be there, which shows that a
        // failed parse leaves the host alone.
        std::string host = "default";
        int port = 1883;
        std::string error;
        EXPECT_EQ(ParseBrokerAddress(c.text, host, port, error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        } else {
            EXPECT_EQ(host, "default") << c.text;
            EXPECT_NE(error.find("--broker"), std::string::npos) << error;
        }
    }
}

TEST(TopicsTest, CommandTopicsAndPayloads)
{
    const TopicLayout topics("zel", "boiler");
    // The two "+" wildcards stand where the device key and the line number go, so one subscription
    // covers every output of every controller under this host part.
    EXPECT_EQ(topics.CommandPattern(), "zel/boiler/+/output/+/set");
    struct Case {
        const char *topic;
        bool ok;
        const char *key;
        int line;
    };
    // Lines run from 0 to 11, so 12 is the first one refused. A line has a single spelling: "00"
    // and "+1" are refused although a lenient number parser would read them as 0 and 1. Each level
    // must match in full, so "boilerx" is not taken for "boiler", and an extra or absent last
    // level is refused too.
    const Case cases[] = {
        {"zel/boiler/1e61/output/0/set", true, "1e61", 0},
        {"zel/boiler/1e61/output/11/set", true, "1e61", 11},
        {"zel/boiler/1e61/output/12/set", false, "", 0},
        {"zel/boiler/1e61/output/00/set", false, "", 0},
        {"zel/boiler/1e61/output/+1/set", false, "", 0},
        {"zel/boiler/1e61/output//set", false, "", 0},
        {"zel/boiler/1e61/input/0/set", false, "", 0},
        {"zel/boiler/1e61/output/0/set/x", false, "", 0},
        {"zel/boiler/1e61/output/0", false, "", 0},
        {"zel/garage/1e61/output/0/set", false, "", 0},
        {"zel/boilerx/1e61/output/0/set", false, "", 0},
    };
    for (const Case &c : cases) {
        std::string key, why;
        int line = -1;
        EXPECT_EQ(topics.ParseCommandTopic(c.topic, key, line, why), c.ok) << c.topic;
        if (c.ok) {
            EXPECT_EQ(key, c.key);
            EXPECT_EQ(line, c.line);
        } else {
            // A refused topic must come with a reason.
            EXPECT_FALSE(why.empty());
        }
    }

    // Case is ignored and white space around the word is dropped, so " ON\n" counts as on, but a
    // blank inside it does not pass. The set is narrower than that of the configuration booleans:
    // "true" is refused here.
    const std::pair<const char *, SwitchCommand> payloads[] = {
        {"ON", SwitchCommand::On},        {"on", SwitchCommand::On},
        {"oN", SwitchCommand::On},        {"1", SwitchCommand::On},
        {" ON\n", SwitchCommand::On},     {"OFF", SwitchCommand::Off},
        {"off", SwitchCommand::Off},      {"0", SwitchCommand::Off},
        {"", SwitchCommand::Invalid},     {"  ", SwitchCommand::Invalid},
        {"true", SwitchCommand::Invalid}, {"O N", SwitchCommand::Invalid},
        {"10", SwitchCommand::Invalid},   {"TOGGLE", SwitchCommand::Invalid}};
    for (const auto &p : payloads)
        EXPECT_EQ(ParseSwitchPayload(p.first), p.second) << p.first;
    // The explicit length 3 keeps the zero byte in the string. Without it the constructor would
    // stop after "ON" and the payload would be a valid one.
    EXPECT_EQ(ParseSwitchPayload(std::string("ON\0", 3)), SwitchCommand::Invalid);

    EXPECT_EQ(DeviceKey(0x1e61), "1e61");
    // Keys are lower-case hexadecimal, padded with zeros to at least four digits. A negative id is
    // taken as its unsigned 32-bit value, so -1 gives eight digits.
    EXPECT_EQ(DeviceKey(5), "0005");
    EXPECT_EQ(DeviceKey(-1), "ffffffff");
}

TEST(TopicsTest, ModulePayloadsSayNoneForAnEmptySlotAndUnknownForAnUnknownModule)
{
    // Only 0x0, 0x4 and 0xF have a text of their own. 0x5 and 0xE lie right next to known values
    // and must still give "unknown", so the whole value has to match and not just some of its
    // bits.
    const std::pair<uint32_t, const char *> cases[] = {{0x0, "none"},    {0x4, "input"},
                                                       {0xF, "output"},  {0x1, "unknown"},
                                                       {0x5, "unknown"}, {0xE, "unknown"}};
    for (const auto &c : cases)
        EXPECT_STREQ(ModuleText(c.first), c.second) << c.first;
}

} // namespace
