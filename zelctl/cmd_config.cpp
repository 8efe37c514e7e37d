// `zelctl config ID`: the user and hardware configuration and the reaction
// registers, decoded; writes start from the words read, change only the
// fields named, and build the words with the dialogs' own code.
#include <ostream>
#include <sstream>

#include "command_error.h"
#include "commands.h"
#include "config_words.h"
#include "controller_session.h"
#include "interruption.h"
#include "device_settings.h"
#include "number_text.h"
#include "output_format.h"

namespace {

// Shows a controller's configuration and changes chosen fields of it. The parse functions turn
// option texts into edit records that hold only what was named, and throw a usage error before a
// session is opened. ConfigCommand then opens the session, restores if asked, applies each record
// to the word the controller holds at that moment, saves, sets the id, and reads the words back
// when a change was asked for. Device results go through Check, so a failure ends the run at that
// step. The output is printed from the resulting words, as JSON or as a table.
struct Words {
    uint32_t hw = 0;
    uint32_t user = 0;
    uint32_t registers[ZEL_REACTION_REGISTERS] = {};
};

// The fields one option names; unset ones keep the value read.
struct FlagEdits {
    uint32_t set = 0;
    uint32_t cleared = 0;
    // The two masks never share a bit, because EditFlag refuses a key given both ways. With flags
    // 0101, set 0010 and cleared 0001 (binary) the result is 0110: bits in neither mask pass
    // through.
    uint32_t Apply(uint32_t flags) const { return (flags | set) & ~cleared; }
};
// `any` says that some key was named; without it the word is not written. `hasDelay` is separate
// from the value because delay=0 is a valid request.
struct UserEdit {
    bool any = false;
    FlagEdits flags;
    bool hasDelay = false;
    uint32_t delay = 0;
    std::string delayText;
};
// The two-element arrays are indexed by EVENT_ON and EVENT_OFF, which must therefore be 0 and 1.
// One record gathers every --register option given for the same register.
struct RegisterEdit {
    bool any = false;
    FlagEdits flags;
    bool hasAction[2] = {false, false};
    uint32_t actions[2] = {0, 0};
    std::string actionTexts[2];
};
struct HardwareEdit {
    bool any = false;
    bool hasKind[ZEL_SLOT_COUNT] = {false, false};
    uint32_t kinds[ZEL_SLOT_COUNT] = {0, 0};
    std::string kindTexts[ZEL_SLOT_COUNT];
    bool hasTact = false;
    uint32_t tact = 0;
    std::string tactText;
};

// Returns the error instead of throwing it, so that `throw` stands at each call and the compiler
// sees that the path ends there.
CommandError Usage(const std::string &message)
{
    return CommandError(ZELCTL_USAGE, message);
}

// A field may be named more than once with the same value; with two
// different values neither is guessed to be the one meant.
template <typename T>
void Assign(const std::string &option, const std::string &key, const std::string &text, bool *has,
            T *field, T value, std::string *firstText)
{
    // Compares the parsed values, not the texts. The record lives across repeated options, so
    // `--user delay=5 --user delay=6` is refused just like `--user delay=5,delay=6`, while 5 given
    // twice passes.
    if (*has && *field != value)
        throw Usage(option + ": " + key + " is given twice with different values ('" + *firstText +
                    "' and '" + text + "')");
    *has = true;
    *field = value;
    *firstText = text;
}

std::vector<std::string> SplitCommas(const std::string &text)
{
    std::vector<std::string> items;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ','))
        items.push_back(item);
    // getline yields nothing after a final comma, so the empty item is added by hand: "a=on,"
    // gives "a=on" and "", and SplitKeyValue then refuses the second. An empty text gives no items
    // at all.
    if (!text.empty() && text.back() == ',')
        items.push_back("");
    return items;
}

void SplitKeyValue(const std::string &item, const std::string &option, std::string *key,
                   std::string *value)
{
    // Splits at the first '=', so the value may be empty or contain another '='; the check of the
    // value that follows in each caller has to refuse that. A text without a key, such as "=on",
    // is refused here.
    const size_t equals = item.find('=');
    if (equals == std::string::npos || equals == 0)
        throw Usage(option + ": '" + item + "' is not KEY=VALUE");
    *key = item.substr(0, equals);
    *value = item.substr(equals + 1);
}

bool ParseOnOff(const std::string &option, const std::string &key, const std::string &value)
{
    // Only these exact lower-case words count; "On", "1" or an empty value throws.
    if (value == "on")
        return true;
    if (value == "off")
        return false;
    throw Usage(option + ": " + key + " must be on or off, not '" + value + "'");
}

// A flag key of the table; false when the key is none of them.
bool EditFlag(const ConfigFlag *table, const std::string &option, const std::string &key,
              const std::string &value, FlagEdits *edits)
{
    // The row with mask 0 ends the table, so a real flag must have a nonzero mask.
    for (const ConfigFlag *row = table; row->mask; ++row) {
        if (key != row->key)
            continue;
        const bool on = ParseOnOff(option, key, value);
        // With a key on first and off second, its bit is already in `set` and the second one
        // throws; repeating the same state passes. This check is what keeps the two masks apart.
        if ((on && (edits->cleared & row->mask)) || (!on && (edits->set & row->mask)))
            throw Usage(option + ": " + key + " is given twice with different values ('" +
                        (on ? "off" : "on") + "' and '" + value + "')");
        if (on) {
            edits->set |= row->mask;
            edits->cleared &= ~row->mask;
        } else {
            edits->cleared |= row->mask;
            edits->set &= ~row->mask;
        }
        return true;
    }
    return false;
}

std::string FlagKeys(const ConfigFlag *table)
{
    std::string keys;
    for (const ConfigFlag *row = table; row->mask; ++row)
        keys += std::string(keys.empty() ? "" : ", ") + row->key;
    return keys;
}

// `number` is compared with `max` only after parsing has succeeded. The search for '-' refuses a
// text such as "-0" whatever the parser makes of a sign. The limit in the message is written in
// the base the value is read in.
uint32_t ParseBounded(const std::string &option, const std::string &key, const std::string &value,
                      int base, uint32_t max)
{
    uint32_t number;
    // Refused rather than cut to the field's width: nothing is sent.
    if (!ParseWholeUnsigned32(value, base, &number) || number > max ||
        value.find('-') != std::string::npos)
        throw Usage(option + ": " + key + " must be " + (base == 16 ? "hex " : "") + "0-" +
                    (base == 16 ? HexAction(max) : std::to_string(max)) + ", not '" + value + "'");
    return number;
}

void ParseUser(const std::string &text, UserEdit *edit)
{
    for (const std::string &item : SplitCommas(text)) {
        std::string key, value;
        SplitKeyValue(item, "--user", &key, &value);
        edit->any = true;
        // The delay is a number and is handled outside the flag table, which is why the message
        // adds it to the table's keys by hand.
        if (key == "delay") {
            Assign("--user", key, value, &edit->hasDelay, &edit->delay,
                   ParseBounded("--user", key, value, 10, INPUT_DELAY_MAX), &edit->delayText);
        } else if (!EditFlag(UserConfigFlags, "--user", key, value, &edit->flags)) {
            throw Usage("--user: unknown key '" + key + "' (keys: " + FlagKeys(UserConfigFlags) +
                        ", delay)");
        }
    }
}

void ParseRegister(const std::string &text, RegisterEdit edits[ZEL_REACTION_REGISTERS])
{
    const size_t colon = text.find(':');
    const std::string number = text.substr(0, colon);
    // Without a colon `number` is the whole text, which the first test refuses. Exactly one
    // character from 0 to 7 is accepted, so the index below stays in 0-7; "8:" and "10:" are
    // refused.
    if (colon == std::string::npos || number.size() != 1 || number[0] < '0' || number[0] > '7')
        throw Usage("--register: '" + text + "' is not N:KEY=VALUE,... with N 0-7");
    RegisterEdit &edit = edits[number[0] - '0'];
    for (const std::string &item : SplitCommas(text.substr(colon + 1))) {
        std::string key, value;
        SplitKeyValue(item, "--register", &key, &value);
        edit.any = true;
        if (key == "on-action" || key == "off-action") {
            const int event = key == "on-action" ? EVENT_ON : EVENT_OFF;
            Assign("--register " + number, key, value, &edit.hasAction[event], &edit.actions[event],
                   ParseBounded("--register", key, value, 16, EVENT_ACTION_MAX),
                   &edit.actionTexts[event]);
        } else if (!EditFlag(ReactionFlags, "--register " + number, key, value, &edit.flags)) {
            throw Usage("--register: unknown key '" + key + "' (keys: " + FlagKeys(ReactionFlags) +
                        ", on-action, off-action)");
        }
    }
    // Runs after all items on the gathered record, so it also catches two options for one
    // register. on-action=0112 with off-action=0234 throws, as the high bytes are 01 and 02; 0112
    // with 0134 passes. When only one action is named, ConfigCommand brings the other into line
    // while writing.
    if (edit.hasAction[EVENT_ON] && edit.hasAction[EVENT_OFF] &&
        (edit.actions[EVENT_ON] >> 8) != (edit.actions[EVENT_OFF] >> 8))
        throw Usage("--register " + number + ": on-action and off-action share their high byte (" +
                    HexAction(edit.actions[EVENT_ON]) + " and " +
                    HexAction(edit.actions[EVENT_OFF]) + " differ in it)");
}

void ParseHardware(const std::string &text, HardwareEdit *edit)
{
    for (const std::string &item : SplitCommas(text)) {
        std::string key, value;
        SplitKeyValue(item, "--hardware", &key, &value);
        edit->any = true;
        if (key == "slot0" || key == "slot1") {
            const int slot = key == "slot0" ? 0 : 1;
            // Kept apart from `found`, so that a kind numbered 0 can be told from no match.
            bool known = false;
            uint32_t found = 0;
            for (uint32_t kind : SlotModuleKinds) {
                if (value == module_kind_name(static_cast<int>(kind))) {
                    found = kind;
                    known = true;
                }
            }
            if (!known)
                throw Usage("--hardware: " + key + " must be none, input or output, not '" + value +
                            "'");
            Assign("--hardware", key, value, &edit->hasKind[slot], &edit->kinds[slot], found,
                   &edit->kindTexts[slot]);
        } else if (key == "tact-length") {
            Assign("--hardware", key, value, &edit->hasTact, &edit->tact,
                   ParseBounded("--hardware", key, value, 10, TACT_LENGTH_MAX), &edit->tactText);
        } else {
            throw Usage("--hardware: unknown key '" + key + "' (keys: slot0, slot1, tact-length)");
        }
    }
}

Json FlagsJson(const ConfigFlag *table, uint32_t word)
{
    // Lists every key of the table, cleared ones as false, so a reader of the JSON finds the same
    // keys whatever the word holds.
    Json flags = Json::object();
    for (const ConfigFlag *row = table; row->mask; ++row)
        flags[row->key] = (word & row->mask) != 0;
    return flags;
}

// The id is passed in because --set-id may have replaced the one the session was opened with. Each
// word appears both whole, in hex, and split into its fields.
Json ConfigJson(const ControllerSession &session, int32_t id, const Words &words)
{
    Json json;
    json["id"] = IdJson(id);
    json["path"] = session.Found().path;
    const UserConfigFields user = SplitUserConfig(words.user);
    json["user"] = {{"word", HexWord(words.user)},
                    {"flags", FlagsJson(UserConfigFlags, words.user)},
                    {"delay", user.delay}};
    const HardwareConfigFields hw = SplitHardwareConfig(words.hw);
    json["hardware"] = {
        {"word", HexWord(words.hw)},
        {"slots", Json::array({ModuleName(hw.slotKinds[0]), ModuleName(hw.slotKinds[1])})},
        {"tact_length", hw.tactLength}};
    Json registers = Json::array();
    for (int r = 0; r < ZEL_REACTION_REGISTERS; ++r) {
        const ReactionFields fields = SplitReaction(words.registers[r]);
        registers.push_back({{"register", r},
                             {"word", HexWord(words.registers[r])},
                             {"flags", FlagsJson(ReactionFlags, words.registers[r])},
                             {"on_action", HexAction(fields.actions[EVENT_ON])},
                             {"off_action", HexAction(fields.actions[EVENT_OFF])}});
    }
    json["registers"] = registers;
    return json;
}

void ConfigText(std::ostream &out, const ControllerSession &session, int32_t id, const Words &words)
{
    out << HexId(id) << "  " << Printable(DeviceName(id)) << "  " << Printable(session.Found().path)
        << '\n';
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"user configuration", HexWord(words.user)});
    for (const ConfigFlag *row = UserConfigFlags; row->mask; ++row)
        rows.push_back({"  " + std::string(row->key), words.user & row->mask ? "on" : "off"});
    rows.push_back({"  delay", std::to_string(SplitUserConfig(words.user).delay)});
    const HardwareConfigFields hw = SplitHardwareConfig(words.hw);
    rows.push_back({"hardware configuration", HexWord(words.hw)});
    rows.push_back({"  slot0", ModuleName(hw.slotKinds[0])});
    rows.push_back({"  slot1", ModuleName(hw.slotKinds[1])});
    rows.push_back({"  tact-length", std::to_string(hw.tactLength)});
    for (int r = 0; r < ZEL_REACTION_REGISTERS; ++r) {
        const ReactionFields fields = SplitReaction(words.registers[r]);
        // Collects only the flags that are on, joined by commas; a register with none shows "-" so
        // that its cell is not blank.
        std::string flags;
        for (const ConfigFlag *row = ReactionFlags; row->mask; ++row)
            if (fields.flags & row->mask)
                flags += (flags.empty() ? "" : ",") + std::string(row->key);
        rows.push_back({"register " + std::to_string(r), HexWord(words.registers[r]),
                        "on-action " + HexAction(fields.actions[EVENT_ON]),
                        "off-action " + HexAction(fields.actions[EVENT_OFF]),
                        flags.empty() ? "-" : flags});
    }
    PrintTable(out, rows);
}

// `ok` comes from a device call made while the arguments are evaluated, so LastFailure is asked
// directly after that call, before a later one could replace the reason. An empty reason is left
// out of the message.
void Check(bool ok, ControllerSession &session, const std::string &what)
{
    if (ok)
        return;
    const std::string why = session.Device().LastFailure();
    throw CommandError(ZELCTL_DEVICE_FAILED,
                       session.Label() + ": " + what + " failed" + (why.empty() ? "" : ": " + why));
}

Words ReadWords(ControllerSession &session)
{
    Words words;
    StopIfInterrupted("reading the configuration");
    Check(session.Device().ReadConfig(&words.hw, &words.user, words.registers), session,
          "reading the configuration");
    return words;
}

} // namespace

// The order of the steps matters. Restores come first, so that the named fields are changed on top
// of them; saving follows the writes, so that the EEPROM gets the edited configuration; the last
// read shows the outcome. Nothing here takes back the earlier steps when a later one fails.
int ConfigCommand(const std::string &device, const ConfigOptions &options, bool json, ZelctlIo &io)
{
    // Every option is read and checked before the controller is touched.
    UserEdit user;
    for (const std::string &text : options.user)
        ParseUser(text, &user);
    RegisterEdit registers[ZEL_REACTION_REGISTERS];
    for (const std::string &text : options.registers)
        ParseRegister(text, registers);
    HardwareEdit hardware;
    for (const std::string &text : options.hardware)
        ParseHardware(text, &hardware);
    if (hardware.any && !options.yesIKnow)
        throw Usage("--hardware changes what the controller believes is plugged into its slots; "
                    "add --yes-i-know to write it");
    uint32_t newId = 0;
    if (options.newIdGiven && options.newId.empty())
        throw Usage("--set-id: an empty text is not a device id (hex, 0-fffffffe)");
    if (!options.newId.empty()) {
        // ffffffff fits into 32 bits but is refused, as is a minus sign. 0 is accepted, which is
        // why the later steps test whether the text is empty and not whether `newId` is zero.
        if (!ParseWholeUnsigned32(options.newId, 16, &newId) || newId == 0xFFFFFFFFu ||
            options.newId.find('-') != std::string::npos)
            throw Usage("--set-id: '" + options.newId + "' is not a device id (hex, 0-fffffffe)");
    }

    ControllerSession session(device);
    ZelDevice &dev = session.Device();
    Words words;
    // The words found when the session opened are enough for a plain display, so showing the
    // configuration needs no further read here.
    words.hw = session.Found().hwConfig;
    words.user = session.Found().userConfig;
    for (int r = 0; r < ZEL_REACTION_REGISTERS; ++r)
        words.registers[r] = session.Found().registers[r];

    if (options.restoreEeprom) {
        StopIfInterrupted("restoring from the EEPROM");
        Check(dev.RestoreFromEeprom(), session, "restoring from the EEPROM");
    }
    if (options.factoryDefaults) {
        StopIfInterrupted("restoring the factory defaults");
        Check(dev.RestoreFactoryDefaults(), session, "restoring the factory defaults");
    }
    if (options.restoreEeprom || options.factoryDefaults)
        words = ReadWords(session);

    // Each word is read again under the controller's configuration lock and
    // only the fields named change, so a change another program made
    // since the session opened is kept, not overwritten.
    if (user.any) {
        StopIfInterrupted("writing the user configuration");
        Check(dev.ChangeConfigWord(ZelDevice::ConfigWord::User, 0,
                                   [&user](uint32_t current) {
                                       UserConfigFields fields = SplitUserConfig(current);
                                       fields.flags = user.flags.Apply(fields.flags);
                                       if (user.hasDelay)
                                           fields.delay = user.delay;
                                       return BuildUserConfig(fields);
                                   }),
              session, "writing the user configuration");
    }
    // Registers are written in ascending order, whatever the order of the options, and a failure
    // at one leaves those before it written.
    for (int r = 0; r < ZEL_REACTION_REGISTERS; ++r) {
        const RegisterEdit &edit = registers[r];
        if (!edit.any)
            continue;
        StopIfInterrupted("writing reaction register " + std::to_string(r));
        Check(dev.ChangeConfigWord(ZelDevice::ConfigWord::Reaction, r,
                                   [&edit](uint32_t current) {
                                       ReactionFields fields = SplitReaction(current);
                                       fields.flags = edit.flags.Apply(fields.flags);
                                       // The two actions share one high byte, so naming one passes
                                       // the other through FollowSharedHighByte. When both are
                                       // named, say on 0256 and off 0278, the second pass hands
                                       // over the on value again, together with an off value whose
                                       // high byte is also 02; ParseRegister has already required
                                       // this, so the two requests do not conflict.
                                       for (int event : {EVENT_ON, EVENT_OFF}) {
                                           if (!edit.hasAction[event])
                                               continue;
                                           const int other =
                                               event == EVENT_ON ? EVENT_OFF : EVENT_ON;
                                           fields.actions[event] = edit.actions[event];
                                           fields.actions[other] = FollowSharedHighByte(
                                               fields.actions[other], edit.actions[event]);
                                       }
                                       return BuildReaction(fields);
                                   }),
              session, "writing reaction register " + std::to_string(r));
    }
    if (hardware.any) {
        StopIfInterrupted("writing the hardware configuration");
        Check(dev.ChangeConfigWord(ZelDevice::ConfigWord::Hardware, 0,
                                   [&hardware](uint32_t current) {
                                       HardwareConfigFields fields = SplitHardwareConfig(current);
                                       // A slot that was not named keeps its kind: slot1=input
                                       // leaves slot0 as it stands in the current word.
                                       for (int slot = 0; slot < ZEL_SLOT_COUNT; ++slot)
                                           if (hardware.hasKind[slot])
                                               fields.slotKinds[slot] = hardware.kinds[slot];
                                       if (hardware.hasTact)
                                           fields.tactLength = hardware.tact;
                                       return BuildHardwareConfig(fields);
                                   }),
              session, "writing the hardware configuration");
    }
    if (options.saveEeprom) {
        StopIfInterrupted("saving to the EEPROM");
        Check(dev.SaveToEeprom(), session, "saving to the EEPROM");
    }
    int32_t id = session.Id();
    if (!options.newId.empty()) {
        StopIfInterrupted("setting the id");
        // The cast keeps the 32 bits, so 80000000 hex becomes -2147483648. `id` takes the same
        // form, and the output then names the controller by its new id.
        Check(dev.SetId(static_cast<int>(newId)), session, "setting the id");
        id = static_cast<int32_t>(newId);
    }

    // Restores, a save and a new id count as changes too, so after them the output comes from a
    // fresh read and not from the words found at opening.
    const bool wrote = user.any || hardware.any || options.saveEeprom || options.restoreEeprom ||
                       options.factoryDefaults || !options.newId.empty() ||
                       !options.registers.empty();
    if (wrote)
        words = ReadWords(session); // what the controller holds now
    if (json)
        io.out << JsonText(ConfigJson(session, id, words), true) << '\n';
    else
        ConfigText(io.out, session, id, words);
    return ZELCTL_OK;
}
