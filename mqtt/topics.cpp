// Topic names, command topics read back, and payload texts.
#include "topics.h"

#include <stdio.h>

#include <vector>

#include "config_words.h"
#include "device_settings.h"
#include "zel_interfaces.h"
#include "zel_vocabulary.h"

// A const array at namespace scope is local to its file by default. The extern declarations in
// topics.h give these external linkage, so that include must stay.
const char PAYLOAD_ON[] = "ON";
const char PAYLOAD_OFF[] = "OFF";
const char PAYLOAD_ONLINE[] = "online";
const char PAYLOAD_OFFLINE[] = "offline";
const char PAYLOAD_UNAVAILABLE[] = "unavailable";
const char PAYLOAD_UNKNOWN[] = "None";

TopicLayout::TopicLayout(const std::string &prefix, const std::string &hostPart)
    : base(prefix + "/" + hostPart)
{
}

bool TopicLayout::ParseCommandTopic(const std::string &topic, std::string &key, int &line,
                                    std::string &why) const
{
    // The slash belongs to the comparison: with base "zel/pc1", a topic under "zel/pc10/" must not
    // match.
    if (topic.compare(0, base.size() + 1, base + "/") != 0) {
        why = "not under " + base;
        return false;
    }
    // With base "zel/pc1", "zel/pc1/00a1/output/3/set" gives "00a1", "output", "3", "set". Empty
    // levels are kept, so a trailing slash makes a fifth level and the topic is refused.
    std::vector<std::string> levels;
    size_t start = base.size() + 1;
    for (;;) {
        const size_t slash = topic.find('/', start);
        levels.push_back(
            topic.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    if (levels.size() != 4 || levels[1] != "output" || levels[3] != "set") {
        why = "not a command topic";
        return false;
    }
    const std::string &number = levels[2];
    // The length and digit tests come before std::stoi, which would throw on text or a huge
    // number. "07" is refused, so each line has one spelling.
    if (number.empty() || number.size() > 2 ||
        number.find_first_not_of("0123456789") != std::string::npos ||
        (number.size() == 2 && number[0] == '0') || std::stoi(number) >= ZEL_LINE_COUNT) {
        why = "no output line \"" + number + "\" (lines are 0-" +
              std::to_string(ZEL_LINE_COUNT - 1) + ")";
        return false;
    }
    // key and line are written only on success. The key is passed on as received, without a check
    // that such a controller exists.
    key = levels[0];
    line = std::stoi(number);
    return true;
}

std::string DeviceKey(int id)
{
    return ZelIdText(static_cast<uint32_t>(id));
}

SwitchCommand ParseSwitchPayload(const std::string &payload)
{
    const char *blanks = " \t\r\n";
    const size_t first = payload.find_first_not_of(blanks);
    if (first == std::string::npos)
        return SwitchCommand::Invalid;
    // For " on\r\n" first is 1 and the last non-blank is 2, so two characters are kept and become
    // "ON" below.
    std::string word = payload.substr(first, payload.find_last_not_of(blanks) - first + 1);
    for (char &c : word)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    if (word == "ON" || word == "1")
        return SwitchCommand::On;
    if (word == "OFF" || word == "0")
        return SwitchCommand::Off;
    return SwitchCommand::Invalid;
}
