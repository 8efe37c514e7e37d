// zelctl's subcommands in-process on simulated controllers: what they print
// (text and JSON, parsed here), what they send, and how they refuse.
#include "zelctl_test_support.h"

#include <signal.h>

#include <algorithm>
#include <sstream>

#include "config_words.h"
#include "device_settings.h"
#include "interruption.h"
#include "zel.h"

using nlohmann::json;
using zelsim::DeviceRef;

namespace {

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

TEST_F(ZelctlTest, CommandLineUsageAndVersion)
{
    EXPECT_EQ(RunZelctlWith({"--version"}).status, 0);
    EXPECT_TRUE(Contains(RunZelctlWith({"--version"}).out, "zelctl 1."));
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // No controller is plugged in. Status 2 means that the command line itself is wrong, 3 that it
    // is right but names a controller that is not there. So "not-an-id", neither a hex id nor a
    // path, gives 2, while the well-formed "1e61" gives 3.
    const Case cases[] = {
        {{}, 2},
        {{"frob"}, 2},
        {{"list", "--bogus"}, 2},
        {{"show"}, 2},
        {{"set", "1e61"}, 2},
        {{"watch", "--interval", "0"}, 2},
        {{"show", "not-an-id"}, 2},
        {{"show", "1e61"}, 3},
        {{"show", "/no/such/path"}, 3},
    };
    for (const Case &c : cases) {
        const RunResult r = RunZelctlWith(c.args);
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args) << r.err;
    }
    // Compared as a whole, so a new subcommand has to be added to this text as well as to the list
    // below.
    EXPECT_EQ(RunZelctlWith({"frob"}).err,
              "zelctl: unknown subcommand 'frob' (subcommands: list, show, set, watch, config)\n");
    // Help has to work without the arguments a subcommand otherwise needs: "show" alone gives 2
    // above, "show --help" gives 0.
    for (const char *command : {"list", "show", "set", "watch", "config"}) {
        const RunResult r = RunZelctlWith({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_TRUE(Contains(r.out, "--json")) << command;
    }
}

TEST_F(ZelctlTest, ListShowsEveryControllerSharedIdsAndAbsentIds)
{
    const DeviceRef a = zelsim::PlugController(MixedSpec(0x1e61));
    // Plugged in twice, this one spec makes two controllers with the same id, which only their
    // paths tell apart.
    zelsim::ControllerSpec twin;
    twin.deviceId = 0x2222;
    const DeviceRef b = zelsim::PlugController(twin);
    const DeviceRef c = zelsim::PlugController(twin);
    zelsim::ControllerSpec passive;
    // A controller with this product text is listed as passive, and its version stays unknown.
    passive.product = L"Electric circuit switch ZEL001 '1";
    passive.deviceId = 0x3333;
    zelsim::PlugController(passive);

    const RunResult r = RunZelctlWith({"list", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json list = r.Json();
    // Four controllers are plugged in. The fifth entry, 0abc, is known only from the settings and
    // comes last.
    ASSERT_EQ(list.size(), 5u) << r.out;
    EXPECT_EQ(list[0]["id"], "1e61");
    EXPECT_EQ(list[0]["name"], "Boiler room");
    EXPECT_EQ(list[0]["state"], "connected");
    EXPECT_EQ(list[0]["version"], 3000000);
    EXPECT_EQ(list[0]["slots"], json::array({"input", "output"}));
    EXPECT_EQ(list[0]["serial"], "0001:0001:1e61");
    EXPECT_EQ(list[0]["path"], zelsim::PathOf(a));
    EXPECT_EQ(list[0]["duplicate"], false);
    EXPECT_EQ(list[1]["path"], zelsim::PathOf(b));
    EXPECT_EQ(list[2]["path"], zelsim::PathOf(c));
    // Both holders of a shared id are marked, not just the second one found.
    EXPECT_EQ(list[1]["duplicate"], true);
    EXPECT_EQ(list[2]["duplicate"], true);
    EXPECT_EQ(list[3]["state"], "passive");
    // What is not known is null in the JSON, with the key still there. The same goes for the path
    // of an absent controller.
    EXPECT_EQ(list[3]["version"], nullptr);
    EXPECT_EQ(list[4]["id"], "0abc");
    EXPECT_EQ(list[4]["name"], "Garage");
    EXPECT_EQ(list[4]["state"], "absent");
    EXPECT_EQ(list[4]["path"], nullptr);
    // The warning goes to the error output, so that the standard output stays parseable JSON, and
    // it does not change the status of 0.
    EXPECT_TRUE(Contains(r.err, "2 controllers report id 2222"));
    EXPECT_TRUE(Contains(r.err, zelsim::PathOf(b)) && Contains(r.err, zelsim::PathOf(c)));

    const RunResult text = RunZelctlWith({"list"});
    EXPECT_EQ(text.status, 0);
    EXPECT_TRUE(Contains(text.out, "1e61  Boiler room")) << text.out;
    EXPECT_TRUE(Contains(text.out, "connected (same id)")) << text.out;
    EXPECT_TRUE(Contains(text.out, "0abc  Garage")) << text.out;
    EXPECT_TRUE(Contains(text.out, "absent")) << text.out;
}

TEST_F(ZelctlTest, ShowGivesLinesCountersAndSensorMarkers)
{
    zelsim::ControllerSpec spec = MixedSpec(0x1e61);
    // Raw temperatures count sixteenths of a degree: 344 / 16 is 21.5 and -88 / 16 is -5.5. ROM
    // codes are printed with the last byte first and missing bytes as zeros, so {0x28, 9} becomes
    // 0000000000000928.
    spec.sensors = {zelsim::MakeSensor({0x28, 1, 2, 3, 4, 5, 6, 0xAA}, 344),
                    zelsim::MakeSensor({0x28, 9}, zelsim::kNoTemperature),
                    zelsim::MakeSensor({0x28, 7}, zelsim::kCrcError),
                    zelsim::MakeSensor({0x28, 8}, -88)};
    const DeviceRef dev = zelsim::PlugController(spec);
    zelsim::SetInput(dev, 0, true);
    zelsim::SetCounter(dev, 1, 7);
    zel_handle *none = nullptr;
    (void)none;
    // Outputs are switched by the tool itself, once by name and once by number. The simulated
    // controller keeps them on for the runs that follow.
    ASSERT_EQ(RunZelctlWith({"set", "1e61", "pump=on", "9=on"}).status, 0);

    // Forgets the transfers of the set command, so that the count below is that of show alone: one
    // for the info and two for the poll.
    zelsim::ClearTranscript(dev);
    const RunResult r = RunZelctlWith({"show", "1e61", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole command: discovery's info read and one poll, nothing more.
    EXPECT_EQ(zelsim::Transcript(dev).size(), 3u);

    const json doc = r.Json();
    EXPECT_EQ(doc["id"], "1e61");
    EXPECT_EQ(doc["name"], "Boiler room");
    const json &outputs = doc["outputs"];
    ASSERT_EQ(outputs.size(), 8u) << r.out; // 0-3 and slot 1's 8-11
    // The whole object is compared, so an extra key fails the test just as a wrong value does.
    EXPECT_EQ(outputs[0], json({{"line", 0}, {"name", "pump"}, {"on", true}, {"state", "on"}}));
    EXPECT_EQ(outputs[1]["on"], false);
    EXPECT_EQ(outputs[4]["line"], 8);
    EXPECT_EQ(outputs[4]["name"], "siren");
    EXPECT_EQ(outputs[5]["on"], true);
    const json &inputs = doc["inputs"];
    ASSERT_EQ(inputs.size(), 4u);
    EXPECT_EQ(inputs[0],
              json({{"line", 4}, {"name", "door"}, {"on", true}, {"state", "on"}, {"counter", 1}}));
    EXPECT_EQ(inputs[1]["counter"], 7);
    const json &sensors = doc["sensors"];
    ASSERT_EQ(sensors.size(), 4u);
    EXPECT_EQ(sensors[0], json({{"rom", "aa06050403020128"},
                                {"status", "ok"},
                                {"celsius", 21.5},
                                {"raw", 344},
                                {"name", "Flow"}}));
    // The JSON leaves an unnamed sensor's name empty, so a script can tell it from a named one.
    // The text output shows the ROM code in its place.
    EXPECT_EQ(sensors[1]["name"], "");
    EXPECT_EQ(sensors[1]["status"], "no-temperature");
    EXPECT_EQ(sensors[1]["celsius"], nullptr);
    EXPECT_EQ(sensors[2]["status"], "crc-error");
    // After a CRC error there is no number to report, so the raw value is null as well.
    EXPECT_EQ(sensors[2]["raw"], nullptr);
    EXPECT_EQ(sensors[3]["celsius"], -5.5);
    EXPECT_EQ(doc["error"], nullptr);

    const RunResult text = RunZelctlWith({"show", "1e61"});
    EXPECT_EQ(text.status, 0);
    // The pieces include the padding between the columns, so a changed column width shows up here.
    for (const char *part :
         {"output  0   pump        on", "input   4   door        on   counter 1",
          "output  9   Output #9   on", "sensor  aa06050403020128  21.5 °C         Flow\n",
          // An unnamed sensor is called by its ROM code, as everywhere.
          "sensor  0000000000000928  no temperature  0000000000000928\n",
          "sensor  0000000000000728  CRC error       0000000000000728\n",
          "sensor  0000000000000828  -5.5 °C         0000000000000828\n"})
        EXPECT_TRUE(Contains(text.out, part)) << part << "\n" << text.out;
}

TEST_F(ZelctlTest, FailedTransfersEndWithStatusOneAndTheId)
{
    const DeviceRef dev = zelsim::PlugController(MixedSpec(0x1e61));
    zelsim::Fault fault;
    // Only reads of the state report fail, while finding the controller still works. The error is
    // therefore a failed transfer with status 1, and not a controller that is missing with status
    // 3.
    fault.reportId = ZEL_REPORT_STATE;
    zelsim::InjectFault(dev, fault);
    RunResult r = RunZelctlWith({"show", "1e61"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "1e61")) << r.err;

    fault.reportId = ZEL_REPORT_EXTRA;
    zelsim::InjectFault(dev, fault);
    // Here the state is read and only the extra report fails. The JSON is still written: it
    // carries the error text, and sensors is null, not an empty list that would look like a
    // controller without sensors.
    r = RunZelctlWith({"show", "1e61", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.Json()["error"], "Error getting extra state");
    EXPECT_EQ(r.Json()["sensors"], nullptr);

    zelsim::Fault send;
    // Now reading works and the command itself fails to go out, so the message has to name the
    // line and the wanted state.
    send.op = zelsim::Op::SendFeature;
    zelsim::InjectFault(dev, send);
    r = RunZelctlWith({"set", "1e61", "0=on"});
    EXPECT_EQ(r.status, 1);
    // With the controller's reason, not only that it failed.
    const std::string failed = "switching line 0 on failed: ";
    ASSERT_TRUE(Contains(r.err, failed)) << r.err;
    // Looks at the character right after the fixed text: a line break there would mean that no
    // reason was given. The assertion before it makes sure that the text is found, so the position
    // is valid.
    EXPECT_NE(r.err[r.err.find(failed) + failed.size()], '\n') << "an empty reason: " << r.err;
}

TEST_F(ZelctlTest, SetSwitchesByNumberAndNameAndConfirms)
{
    const DeviceRef dev = zelsim::PlugController(MixedSpec(0x1e61));
    // Names and numbers are mixed, and the siren is a line of slot 1, so this covers both ways of
    // naming a line and more than one group of outputs.
    RunResult r = RunZelctlWith({"set", "1e61", "pump=on", "siren=on", "3=on", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(zelsim::OutputOn(dev, 0));
    EXPECT_TRUE(zelsim::OutputOn(dev, 8));
    EXPECT_TRUE(zelsim::OutputOn(dev, 3));
    const json doc = r.Json();
    ASSERT_EQ(doc["outputs"].size(), 3u);
    EXPECT_EQ(
        doc["outputs"][1],
        json({{"line", 8}, {"name", "siren"}, {"on", true}, {"state", "on"}, {"confirmed", true}}));

    r = RunZelctlWith({"set", "1e61", "0=toggle", "1=toggle", "3=off"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(zelsim::OutputOn(dev, 0));
    EXPECT_TRUE(zelsim::OutputOn(dev, 1));
    EXPECT_FALSE(zelsim::OutputOn(dev, 3));
    EXPECT_TRUE(Contains(r.out, "output  0  pump       off")) << r.out;

    // Refused before anything is sent.
    zelsim::ClearTranscript(dev);
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const Case refused[] = {
        {{"set", "1e61", "0=on", "fan=on"}, "ambiguous (lines 1, 2)"},
        {{"set", "1e61", "0=on", "heater=on"}, "no line is named 'heater'"},
        {{"set", "1e61", "door=on"}, "not an output"},
        {{"set", "1e61", "12=on"}, "no line 12"},
        {{"set", "1e61", "0=up"}, "on, off or toggle"},
        {{"set", "1e61", "0=on", "pump=off"}, "named twice"},
        {{"set", "1e61", "pump"}, "LINE=on|off|toggle"},
    };
    for (const Case &c : refused) {
        r = RunZelctlWith(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    }
    // Only commands are ruled out, not reads, since the tool may have to look at the controller to
    // know its lines. One check after the loop covers all the cases, as the transcript is not
    // cleared between them.
    EXPECT_TRUE(zelsim::SentCommands(dev).empty());
}

TEST_F(ZelctlTest, TwoControllersWithOneIdAreNamedByPath)
{
    const DeviceRef a = zelsim::PlugController(MixedSpec(0x1e61));
    const DeviceRef b = zelsim::PlugController(MixedSpec(0x1e61));

    // The id fits both controllers, so nothing is switched and both paths are named for the user
    // to choose from. Neither controller may have been sent anything.
    RunResult r = RunZelctlWith({"set", "1e61", "0=on"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Contains(r.err, zelsim::PathOf(a)) && Contains(r.err, zelsim::PathOf(b))) << r.err;
    EXPECT_TRUE(zelsim::SentCommands(a).empty());
    EXPECT_TRUE(zelsim::SentCommands(b).empty());

    // The path takes the place of the id. The other controller is checked too, since a lookup by
    // id behind the path could have reached it.
    r = RunZelctlWith({"set", zelsim::PathOf(b), "0=on"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(zelsim::OutputOn(a, 0));
    EXPECT_TRUE(zelsim::OutputOn(b, 0));
    r = RunZelctlWith({"show", zelsim::PathOf(b), "--json"});
    EXPECT_EQ(r.Json()["path"], zelsim::PathOf(b));
    EXPECT_EQ(r.Json()["outputs"][0]["on"], true);

    // The new id has to reach only the controller at this path, and the document printed
    // afterwards already shows it.
    r = RunZelctlWith({"config", zelsim::PathOf(b), "--set-id", "1e62", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.Json()["id"], "1e62");
    EXPECT_EQ(zelsim::DeviceId(b), 0x1e62);
    EXPECT_EQ(zelsim::DeviceId(a), 0x1e61);
    // With the other one renamed, 1e61 belongs to a single controller again, and the command that
    // was refused above is accepted.
    EXPECT_EQ(RunZelctlWith({"set", "1e61", "1=on"}).status, 0);
    EXPECT_TRUE(zelsim::OutputOn(a, 1));
}

TEST_F(ZelctlTest, ConfigDecodesTheWords)
{
    zelsim::ControllerSpec spec = MixedSpec(0x1e61);
    spec.userConfig = 0x00A00114;
    // The two actions share one high byte. In 0x4812AB34 that is 0x12; the ON action adds the low
    // byte 0x34 and the OFF action 0xAB, which gives 1234 and 12ab. The top byte 0x48 holds the
    // flags.
    spec.reaction[3] = 0x4812AB34;
    const DeviceRef dev = zelsim::PlugController(spec);
    const RunResult r = RunZelctlWith({"config", "1e61", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = r.Json();
    EXPECT_EQ(doc["user"]["word"], "00a00114");
    // The delay is the low byte of the user word, so 0x00A00114 gives 0x14, or 20.
    EXPECT_EQ(doc["user"]["delay"], 0x14);
    EXPECT_EQ(doc["user"]["flags"]["scan-1wire"], true);
    EXPECT_EQ(doc["user"]["flags"]["ids-on-disconnect"], true);
    EXPECT_EQ(doc["user"]["flags"]["ids-on-connect"], false);
    EXPECT_EQ(doc["user"]["flags"]["usb-stream"], true);
    EXPECT_EQ(doc["hardware"]["slots"], json::array({"input", "output"}));
    EXPECT_EQ(doc["hardware"]["tact_length"], 0x4600);
    ASSERT_EQ(doc["registers"].size(), 8u);
    EXPECT_EQ(doc["registers"][3]["word"], "4812ab34");
    EXPECT_EQ(doc["registers"][3]["on_action"], "1234");
    EXPECT_EQ(doc["registers"][3]["off_action"], "12ab");
    EXPECT_EQ(doc["registers"][3]["flags"]["count-looped"], true);
    EXPECT_EQ(doc["registers"][3]["flags"]["message-looped"], true);
    EXPECT_EQ(doc["registers"][3]["flags"]["keep-parity"], false);
    // Without an option that writes, config only reads.
    EXPECT_TRUE(zelsim::SentCommands(dev).empty());

    const RunResult text = RunZelctlWith({"config", "1e61"});
    EXPECT_TRUE(Contains(text.out, "register 3")) << text.out;
    EXPECT_TRUE(Contains(text.out, "on-action 1234")) << text.out;
    EXPECT_TRUE(Contains(text.out, "count-looped,message-looped")) << text.out;
}

TEST_F(ZelctlTest, ConfigWritesChangeOnlyTheNamedFieldsAsTheDialogsBuildThem)
{
    zelsim::ControllerSpec spec = MixedSpec(0x1e61);
    spec.userConfig = 0x00A00114;
    spec.reaction[2] = 0x4812AB34;
    const DeviceRef dev = zelsim::PlugController(spec);

    // One call changes fields in two different words. Fields that are not named have to keep their
    // old values, so each word is read first and rebuilt from there.
    RunResult r = RunZelctlWith({"config", "1e61", "--user", "delay=200,scan-1wire=off",
                                 "--register", "2:keep-parity=on,on-action=5601", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Turning scan-1wire off takes 0x00A00100 to 0x00200100, and the delay of 200 is 0xC8 in the
    // low byte. The word is checked against the builder and against a literal, so that a mistake
    // in the builder cannot hide itself.
    EXPECT_EQ(zelsim::UserConfig(dev), BuildUserConfig(UserConfigFields{0x00200100, 200}));
    EXPECT_EQ(zelsim::UserConfig(dev), 0x002001C8u);
    // The ON action moves the shared high byte; OFF keeps its low byte.
    EXPECT_EQ(zelsim::Reaction(dev, 2), 0x5856AB01u);
    // 0x4812AB34 has become 0x5856AB01: keep-parity turns 0x48 into 0x58, and 5601 supplies 0x56
    // and 0x01. The OFF action was not named, yet it moves from 12ab to 56ab with the shared byte.
    EXPECT_EQ(r.Json()["registers"][2]["off_action"], "56ab");
    EXPECT_EQ(r.Json()["user"]["delay"], 200);
    // One command for each changed word, the user word first, and nothing else.
    EXPECT_EQ(CommandCodes(dev), (std::vector<int>{ZEL_CMD_SET_USER_CONFIG, ZEL_CMD_SET_REACTION}));

    // Out of range or unconfirmed: refused, nothing sent.
    zelsim::ClearTranscript(dev);
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // The hardware cases with a bad value carry the confirmation, so that they get as far as the
    // check of the value. 256 and 65536 are each one past the largest value. The actions 1201 and
    // 1301 cannot be stored together, because their high bytes 12 and 13 differ.
    const Case refused[] = {
        {{"--user", "delay=256"}, "delay must be 0-255"},
        {{"--user", "delay=-1"}, "delay must be 0-255"},
        {{"--user", "scan=on"}, "unknown key 'scan'"},
        {{"--user", "usb-stream=yes"}, "on or off"},
        {{"--register", "8:keep-parity=on"}, "N 0-7"},
        {{"--register", "1:on-action=10000"}, "on-action must be hex 0-ffff"},
        {{"--register", "1:on-action=1201,off-action=1301"}, "share their high byte"},
        {{"--hardware", "tact-length=100"}, "--yes-i-know"},
        {{"--hardware", "tact-length=65536", "--yes-i-know"}, "tact-length must be 0-65535"},
        {{"--hardware", "slot0=relay", "--yes-i-know"}, "none, input or output"},
        {{"--set-id", "ffffffff"}, "not a device id"},
        {{"--set-id", "xyz"}, "not a device id"},
        {{"--set-id", ""}, "--set-id: an empty text is not a device id"},
        // A field named twice with different values, in one option or two.
        {{"--hardware", "slot0=input,slot0=output", "--yes-i-know"},
         "--hardware: slot0 is given twice with different values ('input' and 'output')"},
        {{"--hardware", "tact-length=5", "--hardware", "tact-length=6", "--yes-i-know"},
         "--hardware: tact-length is given twice with different values ('5' and '6')"},
        {{"--user", "usb-stream=on", "--user", "usb-stream=off"},
         "--user: usb-stream is given twice with different values ('on' and 'off')"},
        {{"--user", "delay=5,delay=7"}, "--user: delay is given twice"},
        {{"--register", "1:on-action=1201", "--register", "1:on-action=1202"},
         "--register 1: on-action is given twice with different values ('1201' and '1202')"},
        {{"--register", "2:keep-parity=on,keep-parity=off"},
         "--register 2: keep-parity is given twice"},
    };
    for (const Case &c : refused) {
        std::vector<std::string> args = {"config", "1e61"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        r = RunZelctlWith(args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_TRUE(Contains(r.err, c.message)) << c.message << ": " << r.err;
    }
    // The transcript was cleared before the loop and not since, so this one check covers the whole
    // table.
    EXPECT_TRUE(zelsim::SentCommands(dev).empty());

    r = RunZelctlWith(
        {"config", "1e61", "--hardware", "tact-length=1000,slot1=none", "--yes-i-know"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Slot 0 was not named and has to stay an input, while slot 1 changes from output to none.
    EXPECT_EQ(zelsim::HwConfig(dev),
              BuildHardwareConfig(HardwareConfigFields{{MODULE_INPUT, MODULE_NONE}, 1000}));
}

TEST_F(ZelctlTest, ConfigEepromAndFactoryCommandsInOrder)
{
    const DeviceRef dev = zelsim::PlugController(MixedSpec(0x1e61));
    // Within one call the field is written before the save, so that the new delay of 9 is what the
    // EEPROM keeps.
    RunResult r = RunZelctlWith({"config", "1e61", "--user", "delay=9", "--save-eeprom"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = RunZelctlWith({"config", "1e61", "--factory-defaults", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(zelsim::UserConfig(dev), zelsim::kFactoryUserConfig);
    // The factory settings replace the values in use, here the delay of 9 by 5. The saved copy is
    // not touched, as the restore below shows by bringing the 9 back.
    EXPECT_EQ(r.Json()["user"]["delay"], 5);
    // Restored first, then the named field on top of what was restored.
    r = RunZelctlWith({"config", "1e61", "--restore-eeprom", "--user", "usb-stream=on", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.Json()["user"]["delay"], 9);
    EXPECT_EQ(r.Json()["user"]["flags"]["usb-stream"], true);
    // The transcript is not cleared in this test, so the list spans all three calls: two commands,
    // then one, then two.
    EXPECT_EQ(CommandCodes(dev), (std::vector<int>{ZEL_CMD_SET_USER_CONFIG, ZEL_CMD_SAVE_EEPROM,
                                                   ZEL_CMD_FACTORY_DEFAULTS, ZEL_CMD_RESTORE_EEPROM,
                                                   ZEL_CMD_SET_USER_CONFIG}));
}

TEST_F(ZelctlTest, WatchSeesChangesUnplugAndReplug)
{
    const DeviceRef dev = zelsim::PlugController(MixedSpec(0x1e61));
    const DeviceRef other = zelsim::PlugController(MixedSpec(0x2222));
    std::string replugPath;
    // The function is called with the number of the tick and acts on the simulator while watch is
    // running. Returning false ends the watch.
    const RunResult r = RunZelctlWith({"watch", "1e61", "--json"}, [&](int tick) {
        switch (tick) {
        case 1:
            zelsim::SetInput(dev, 2, true);
            // The same change on the controller that is not being watched, which must not appear
            // in the output.
            zelsim::SetInput(other, 2, true);
            break;
        case 2:
            zelsim::Unplug(dev);
            break;
        case 4:
            zelsim::SetInput(dev, 2, false); // while it is away
            zelsim::SetTemperature(dev, 0, 100);
            zelsim::Replug(dev);
            // Read after the replug, because a controller that comes back may have a different
            // path. The last input event is checked against it.
            replugPath = zelsim::PathOf(dev);
            break;
        }
        return tick < 40; // long enough for the rescan after the loss
    });
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<json> lines;
    // With --json, watch writes one complete document per line, so the output is parsed line by
    // line and not as a single array.
    std::istringstream stream(r.out);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(json::parse(line));
    auto count = [&](const std::string &event) {
        int n = 0;
        for (const json &line : lines)
            n += line["event"] == event;
        return n;
    };
    for (const json &line : lines)
        EXPECT_EQ(line["id"], "1e61") << line.dump();
    // One connection at the start and one after the replug, with a single loss between them.
    EXPECT_EQ(count("connected"), 2) << r.out;
    EXPECT_EQ(count("disconnected"), 1) << r.out;

    // The first poll reports every line once; then only changes.
    EXPECT_EQ(count("output"), 8) << r.out;
    std::vector<json> inputs;
    for (const json &line : lines)
        if (line["event"] == "input" && line["line"] == 6)
            inputs.push_back(line);
    ASSERT_EQ(inputs.size(), 3u) << r.out; // off at the start, on, off after the replug
    EXPECT_EQ(inputs[0]["on"], false);
    EXPECT_EQ(inputs[1]["on"], true);
    EXPECT_EQ(inputs[2]["on"], false);
    EXPECT_EQ(inputs[2]["path"], replugPath);

    // The counter of input 2 went up once, before the unplug.
    std::vector<int> counters;
    for (const json &line : lines)
        if (line["event"] == "counter" && line["line"] == 6)
            counters.push_back(line["counter"]);
    // The 0 comes from the first poll and the 1 from switching on at tick 1. Going off while
    // unplugged adds no further counter line.
    EXPECT_EQ(counters, (std::vector<int>{0, 1})) << r.out;
}

// A sensor's reading, its CRC error and its going away, each with the
// sensor's name from the settings where it has one (as `show` gives it).
TEST_F(ZelctlTest, WatchShowsSensorChangesWithTheirNames)
{
    zelsim::ControllerSpec spec = MixedSpec(0x1e61);
    // 320 / 16 is 20, which is printed without decimals, while 344 / 16 is printed as 21.5. Only
    // the second ROM code has a name in the settings.
    spec.sensors = {zelsim::MakeSensor({0x28, 1}, 320),
                    zelsim::MakeSensor({0x28, 1, 2, 3, 4, 5, 6, 0xAA}, 344)}; // named Flow
    const DeviceRef dev = zelsim::PlugController(spec);
    // Both runs share these steps: readings at the start, CRC errors at tick 1, the sensors gone
    // at tick 2, and the end at tick 3.
    auto changes = [&](int tick) {
        if (tick == 1) {
            zelsim::SetTemperature(dev, 0, zelsim::kCrcError);
            zelsim::SetTemperature(dev, 1, zelsim::kCrcError);
        }
        if (tick == 2) {
            // A default-made Sensor leaves its place empty, which watch has to report as gone and
            // not as another failed reading.
            zelsim::SetSensor(dev, 0, zelsim::Sensor());
            zelsim::SetSensor(dev, 1, zelsim::Sensor());
        }
        return tick < 3;
    };
    // Without an id, watch follows whatever controllers there are.
    const RunResult r = RunZelctlWith({"watch"}, changes);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "T  1e61  connected  " + zelsim::PathOf(dev))) << r.out;
    EXPECT_TRUE(Contains(r.out, "1e61  sensor  0000000000000128  20 °C  0000000000000128\n"))
        << r.out;
    EXPECT_TRUE(Contains(r.out, "1e61  sensor  0000000000000128  CRC error  0000000000000128\n"))
        << r.out;
    EXPECT_TRUE(Contains(r.out, "1e61  sensor-gone  0000000000000128  0000000000000128\n"))
        << r.out;
    EXPECT_TRUE(Contains(r.out, "1e61  sensor  aa06050403020128  21.5 °C  Flow\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "1e61  sensor  aa06050403020128  CRC error  Flow\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "1e61  sensor-gone  aa06050403020128  Flow\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "1e61  input  4  door  off")) << r.out;

    // The first run ended with both sensors gone, so they are put back to give the second run the
    // same start.
    zelsim::SetSensor(dev, 0, zelsim::MakeSensor({0x28, 1}, 320));
    zelsim::SetSensor(dev, 1, zelsim::MakeSensor({0x28, 1, 2, 3, 4, 5, 6, 0xAA}, 344));
    const RunResult j = RunZelctlWith({"watch", "--json"}, changes);
    ASSERT_EQ(j.status, 0) << j.err;
    std::vector<std::string> seen; // event, ROM code, status and name of each sensor line
    std::istringstream lines(j.out);
    for (std::string text; std::getline(lines, text);) {
        const json line = json::parse(text);
        if (line["event"] == "sensor" || line["event"] == "sensor-gone")
            seen.push_back(line["event"].get<std::string>() + " " +
                           line["sensor"]["rom"].get<std::string>() + " " +
                           line["sensor"]["status"].get<std::string>() + " '" +
                           line["sensor"]["name"].get<std::string>() + "'");
    }
    // Sorted so that the test does not depend on the order in which the two sensors are reported.
    // A space sorts before a hyphen, so the sensor lines come before the sensor-gone lines.
    std::sort(seen.begin(), seen.end());
    // A sensor that is gone is reported with the last status it had, here the CRC error of tick 1.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "sensor 0000000000000128 crc-error ''",
                        "sensor 0000000000000128 ok ''",
                        "sensor aa06050403020128 crc-error 'Flow'",
                        "sensor aa06050403020128 ok 'Flow'",
                        "sensor-gone 0000000000000128 crc-error ''",
                        "sensor-gone aa06050403020128 crc-error 'Flow'",
                    }))
        << j.out;
}

// Once SIGINT or SIGTERM has come, no command sends anything more: each
// looks before its first transfer and ends with 128 + the signal's number.
TEST_F(ZelctlTest, AfterASignalNoCommandTouchesTheBus)
{
    const DeviceRef dev = zelsim::PlugController(MixedSpec(0x1e61));
    // Reading commands are in the list as well as writing ones, since neither kind may start a
    // transfer after the signal.
    const std::vector<std::vector<std::string>> commands = {
        {"list"},
        {"show", "1e61"},
        {"set", "1e61", "pump=on"},
        {"config", "1e61", "--user", "delay=7", "--save-eeprom"},
        {"config", "1e61"}};
    for (int signal : {SIGINT, SIGTERM}) {
        for (const std::vector<std::string> &args : commands) {
            SCOPED_TRACE(args[0] + " " + std::to_string(signal));
            zelsim::ClearTranscript(dev);
            // Stands for what the signal would set, so no real signal has to be raised in the test
            // process. It is put back to 0 straight after the run, or the following runs would
            // stop too.
            zelctlStopSignal = signal;
            const RunResult r = RunZelctlWith(args);
            zelctlStopSignal = 0;
            // SIGINT is 2 and SIGTERM is 15, so the statuses are 130 and 143, as a shell reports
            // them.
            EXPECT_EQ(r.status, 128 + signal) << r.err;
            EXPECT_TRUE(Contains(r.err, signal == SIGINT ? "stopped by SIGINT before "
                                                         : "stopped by SIGTERM before "))
                << r.err;
            // The whole transcript has to be empty and not just the list of commands, because
            // reads count as using the bus too.
            EXPECT_TRUE(zelsim::Transcript(dev).empty());
        }
    }
    EXPECT_FALSE(zelsim::OutputOn(dev, 0));
}
