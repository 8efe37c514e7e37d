// One controller in the model: polls its state and extra-state reports,
// turns changes into view notifications and carries out device commands.
#include "zel_device.h"

#include <stdio.h>
#include <string.h>

#include <chrono>
#include <thread>

#include "device_settings.h"
#include "poll_recorder.h"
#include "poll_values_fill.h"
#include "zel.h"

namespace {

enum {
    MAX_SENSORS = ZEL_MAX_SENSORS,
    // "1w: " + 16 hex digits + "    temp: (0x" + 4 hex + ") " + sign +
    // up to 4 digits (|t| / 16 <= 2048) + "." + 4 digits + " C\n"
    MAX_SENSOR_TEXT = 52
};
static_assert(static_cast<int>(PollSnapshot::STATUS_TEXT_LEN) == MAX_SENSORS * MAX_SENSOR_TEXT + 1,
              "the longest status text");

const char ERR_EXTRA_STATE[] = "Error getting extra state";
const char ERR_EXTRA_VERSION[] = "Extra state version unknown";
const char *const ERR_NOT_CONNECTED = ZEL_NOT_CONNECTED_TEXT;
const char ERR_NO_ANSWER[] = "the controller did not answer";

} // namespace

ZelDevice::ZelDevice(int id, zel_handle *h)
    : deviceId(id), handle(h), connected(h != nullptr), foundVersion(zel_version(h)), foundHw(0),
      foundHwKnown(false), fetchHw(0), pollsToInfo(INFO_EVERY_POLLS), stateShown(false),
      switchedLines(0), viewId(id)
{
    segment = std::make_shared<BusSegment>();
    // On failure the controller shows its base outputs only.
    unsigned char info[ZEL_REPORT_LEN];
    if (handle && zel_read_info(handle, info) == 0) {
        foundVersion = zel_version(handle);
        foundHw = zel_get_u32(info + ZEL_INFO_HW_CONFIG);
        foundHwKnown = true;
    }
    fetchHw = foundHw;
    infoDue = !foundHwKnown; // tried again at the first poll
    StartState();
}

ZelDevice::ZelDevice(int id, zel_handle *h, uint32_t hwConfig)
    : deviceId(id), handle(h), connected(h != nullptr), foundVersion(zel_version(h)),
      foundHw(hwConfig), foundHwKnown(true), fetchHw(hwConfig), pollsToInfo(INFO_EVERY_POLLS),
      stateShown(false), switchedLines(0), viewId(id)
{
    segment = std::make_shared<BusSegment>();
    StartState();
}

ZelDevice::~ZelDevice()
{
    // Queued commands are dropped (their owners hear of it); one running
    // ends before the handle goes.
    segment->Forget(this);
    if (handle)
        zel_close(handle);
    handle = nullptr;
}

void ZelDevice::StartState()
{
    state.id = deviceId;
    state.connected = handle != nullptr;
    state.firmware = foundVersion;
    state.hwConfig = foundHw;
    state.layout = LayoutOf(foundHw, foundVersion);
    SetCommandLayout(state.layout);
}

void ZelDevice::JoinSegment(std::shared_ptr<BusSegment> shared)
{
    if (shared)
        segment = std::move(shared);
}

void ZelDevice::SetCommandLayout(const LineLayout &layout)
{
    std::lock_guard<std::mutex> lock(layoutMutex);
    commandLayout = layout;
}

LineLayout ZelDevice::CommandLayout()
{
    std::lock_guard<std::mutex> lock(layoutMutex);
    return commandLayout;
}

void ZelDevice::SetOrigin(const std::string &path, const std::string &serial,
                          const std::string &manufacturer)
{
    state.path = path;
    state.serial = serial;
    state.manufacturer = manufacturer;
}

void ZelDevice::Lose()
{
    zel_close(handle);
    handle = nullptr;
    connected = false;
}

// ---- polling ----

int ZelDevice::ModuleBitToLine(int bit, int32_t version)
{
    if (version < ZEL_VERSION_THRESHOLD)
        return bit - 4;               // bits 8-11: slot 0, bits 12-15: slot 1
    return bit <= 11 ? bit : bit - 8; // newer firmware swaps the slots' bits
}

namespace {

// Hand-made formatting: the status text is rebuilt on every poll of every
// shown device, and printf-style formatting would cost several times the two
// report reads that the poll needs.

constexpr char HEX[] = "0123456789abcdef";

// The four decimals of k/16 degree (k = 0-15), k * 625 as "%04d".
const char SIXTEENTHS[16][5] = {"0000", "0625", "1250", "1875", "2500", "3125", "3750", "4375",
                                "5000", "5625", "6250", "6875", "7500", "8125", "8750", "9375"};

template <size_t N> char *PutText(char *p, const char (&s)[N])
{
    memcpy(p, s, N - 1);
    return p + N - 1;
}

// The two lower-case hex digits of every byte value, "%02x".
struct HexPairs {
    char digits[256][2] = {};
    constexpr HexPairs()
    {
        for (int v = 0; v < 256; ++v) {
            digits[v][0] = HEX[v >> 4];
            digits[v][1] = HEX[v & 15];
        }
    }
};
constexpr HexPairs hexPairs;

char *PutHexByte(char *p, unsigned value)
{
    memcpy(p, hexPairs.digits[value & 0xFF], 2);
    return p + 2;
}

// A non-negative number in decimal, "%d": the digits are counted first and
// then written from the last one back.
char *PutDecimal(char *p, unsigned value)
{
    int length = 1;
    for (unsigned rest = value / 10; rest; rest /= 10)
        ++length;
    char *const end = p + length;
    char *digit = end;
    do {
        *--digit = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    return end;
}

// Longest entry for any int t (up to nine digits of whole degrees);
// AppendSensorText formats into a scratch line of this size.
enum { MAX_SENSOR_TEXT_ANY_INT = 57 };

// Writes one sensor's entry of the status text, unterminated, at `p` and
// returns its end; an empty place writes nothing. A 16-bit t gives at most
// MAX_SENSOR_TEXT characters, any other int at most MAX_SENSOR_TEXT_ANY_INT.
char *PutSensorEntry(char *p, const unsigned char rom[8], int t)
{
    if (rom[0] == 0)
        return p;
    // The ROM code from byte 7 down to byte 0, spelt out: a loop here costs
    // as much as the rest of the entry.
    p = PutText(p, "1w: ");
    p = PutHexByte(p, rom[7]);
    p = PutHexByte(p, rom[6]);
    p = PutHexByte(p, rom[5]);
    p = PutHexByte(p, rom[4]);
    p = PutHexByte(p, rom[3]);
    p = PutHexByte(p, rom[2]);
    p = PutHexByte(p, rom[1]);
    p = PutHexByte(p, rom[0]);

    if (t == -32768) {
        *p++ = '\n'; // a place without a temperature
    } else if (t == 32767) {
        p = PutText(p, "    temperature: CRC error\n");
    } else {
        // "    temp: (0x%04hx) %c%d.%04d C\n" with the raw value, the sign,
        // the whole degrees and the four decimals of |t| / 16.
        unsigned whole;
        int sixteenths = t & 15;
        char sign = '+';
        if (t >= 0) {
            whole = static_cast<unsigned>(t >> 4);
        } else {
            sign = '-';
            const unsigned magnitude = 0u - static_cast<unsigned>(t);
            whole = magnitude >> 4;
            sixteenths = static_cast<int>(magnitude & 15);
        }
        p = PutText(p, "    temp: (0x");
        p = PutHexByte(p, (static_cast<unsigned>(t) >> 8) & 0xFF);
        p = PutHexByte(p, static_cast<unsigned>(t) & 0xFF);
        p = PutText(p, ") ");
        *p++ = sign;
        p = PutDecimal(p, whole);
        *p++ = '.';
        memcpy(p, SIXTEENTHS[sixteenths], 4);
        p += 4;
        p = PutText(p, " C\n");
    }
    return p;
}

// Appends `length` bytes of `line` to the text of `used` characters, as far
// as `capacity` (terminator included) allows; returns the new length.
size_t AppendBounded(char *text, size_t used, size_t capacity, const char *line, size_t length)
{
    const size_t room = capacity - used - 1;
    if (length > room)
        length = room;
    memcpy(text + used, line, length);
    text[used + length] = '\0';
    return used + length;
}

} // namespace

void ZelDevice::AppendSensorText(char *text, int capacity, const unsigned char rom[8], int t)
{
    if (capacity <= 0)
        return;
    const size_t used = strnlen(text, static_cast<size_t>(capacity));
    if (used >= static_cast<size_t>(capacity))
        return; // not terminated within capacity: leave it alone
    char line[MAX_SENSOR_TEXT_ANY_INT];
    const size_t length = static_cast<size_t>(PutSensorEntry(line, rom, t) - line);
    if (length)
        AppendBounded(text, used, static_cast<size_t>(capacity), line, length);
}

void ZelDevice::Poll()
{
    PollSnapshot snapshot;
    if (Fetch(&snapshot))
        Apply(snapshot);
}

bool ZelDevice::Fetch(PollSnapshot *snap)
{
    unsigned char report[ZEL_REPORT_LEN];
    {
        // One transfer per turn at the gate, so a command waits for one
        // transfer at most.
        IoGate::Hold hold(segment->Gate(), IoGate::Hold::POLL);
        if (!handle)
            return false;
        zel_clear_error(handle);
        if (zel_read_state(handle, report) < 0) {
            snap->failure = FailureText();
            Lose();
            snap->lost = true;
            return true;
        }
        snap->version = zel_version(handle);
    }
    // One decoding gives both the view calls and the recorded values.
    snap->lost = false;
    ReadModulesIfDue();
    snap->hwConfig = fetchHw;
    FillLinesFromState(report, LayoutOf(fetchHw, snap->version), snap->values);

    {
        // Only Fetch closes the handle, so it is still open.
        IoGate::Hold hold(segment->Gate(), IoGate::Hold::POLL);
        zel_clear_error(handle);
        if (zel_read_extra_state(handle, report) < 0) {
            snap->failure = FailureText();
            snap->extra = PollSnapshot::EXTRA_READ_FAILED;
            return true;
        }
    }
    FillSensorsFromExtra(report, snap->values);
    if (!snap->values.sensorsRead) {
        snap->extra = PollSnapshot::EXTRA_LAYOUT_UNKNOWN;
        return true;
    }
    // Same as AppendSensorText for each sensor, written in place: with 16-bit
    // temperatures no entry is longer than MAX_SENSOR_TEXT, so the six of
    // layout 1 always fit, whatever the controller reports.
    char *end = snap->text;
    for (int k = 0; k < snap->values.sensorCount; ++k)
        end = PutSensorEntry(end, snap->values.sensors[k].rom, snap->values.sensors[k].raw);
    *end = '\0';
    snap->extra = PollSnapshot::EXTRA_TEXT;
    return true;
}

void ZelDevice::ReadModulesIfDue()
{
    if (!infoDue.exchange(false) && --pollsToInfo > 0)
        return;
    pollsToInfo = INFO_EVERY_POLLS;
    unsigned char info[ZEL_REPORT_LEN];
    IoGate::Hold hold(segment->Gate(), IoGate::Hold::POLL);
    // A failed read keeps the modules last seen; the state read of this
    // poll went through, so the controller is still here.
    if (handle && zel_read_info(handle, info) == 0)
        fetchHw = zel_get_u32(info + ZEL_INFO_HW_CONFIG);
}

void ZelDevice::Apply(const PollSnapshot &snap)
{
    SetLastFailure(snap.failure);
    state.failure = snap.failure;
    if (snap.lost) {
        state.connected = false;
        if (ctrlset) {
            ctrlset->ShowState(state);
            // The device keeps its ctrlset, so it is still polled (and returns
            // at once) until the next rescan replaces it; should the view go
            // first, it clears that pointer itself.
            ctrlset->ClearDevice();
            ctrlset->UpdateTitle();
        }
        if (recorder)
            recorder->RecordPoll(deviceId, PollValues());
        return;
    }

    if (snap.hwConfig != state.hwConfig || snap.version != state.firmware)
        ModulesChanged(snap.hwConfig, snap.version);

    ControllerState next = state;
    ApplyPollValues(snap.values, next);
    const bool showAll = !stateShown && ctrlset;
    const uint16_t switched = switchedLines.exchange(0);
    if (ctrlset) {
        // In line-word bit order, as the controller's word is laid out.
        for (int bit = 0; bit < 16; ++bit) {
            for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
                if (state.layout.lines[line].bit != bit)
                    continue;
                const bool changed =
                    next.lines[line] != state.lines[line] || ((switched >> line) & 1);
                if (!changed && !showAll)
                    continue;
                const bool on = next.lines[line] == LineState::ON;
                if (state.layout.IsInput(line))
                    ctrlset->ShowInput(line - 4, on);
                else
                    ctrlset->ShowOutput(line, on);
            }
        }
        for (int k = 0; k < ZEL_MODULE_LINE_COUNT; ++k) {
            if ((snap.values.counterMask & (1 << k)) &&
                (next.counters[k] != state.counters[k] || showAll))
                ctrlset->ShowCounter(k, next.counters[k]);
        }
    }
    if (showAll)
        stateShown = true;

    switch (snap.extra) {
    case PollSnapshot::EXTRA_READ_FAILED:
        next.sensorError = ERR_EXTRA_STATE;
        break;
    case PollSnapshot::EXTRA_LAYOUT_UNKNOWN:
        next.sensorError = ERR_EXTRA_VERSION;
        break;
    case PollSnapshot::EXTRA_TEXT:
        break;
    }
    next.connected = true;
    next.polled = true;
    state = std::move(next);

    if (ctrlset) {
        ctrlset->ShowText(snap.extra == PollSnapshot::EXTRA_TEXT ? snap.text
                                                                 : state.sensorError.c_str());
        ctrlset->ShowState(state);
    }
    if (recorder)
        recorder->RecordPoll(deviceId, snap.values);
}

void ZelDevice::ModulesChanged(uint32_t hwConfig, int32_t version)
{
    const bool modulesChanged = (hwConfig & 0xFF) != (state.hwConfig & 0xFF);
    state.hwConfig = hwConfig;
    state.firmware = version;
    state.layout = LayoutOf(hwConfig, version);
    SetCommandLayout(state.layout);
    if (!modulesChanged)
        return;
    // The settings follow what the controller reports, the view rebuilds
    // its lines from them, and the next view calls show every line again.
    NoteSeenModules(deviceId, hwConfig);
    for (LineState &line : state.lines)
        line = LineState::OFF;
    for (int &counter : state.counters)
        counter = 0;
    if (ctrlset)
        ctrlset->BuildControls();
    stateShown = false;
}

// ---- failures ----

bool ZelDevice::Begin()
{
    SetLastFailure(std::string());
    if (!handle)
        return Fail(ERR_NOT_CONNECTED);
    zel_clear_error(handle);
    return true;
}

bool ZelDevice::Fail(const char *why)
{
    SetLastFailure(why);
    return false;
}

bool ZelDevice::Fail()
{
    SetLastFailure(FailureText());
    return false;
}

std::string ZelDevice::FailureText() const
{
    const char *library = zel_error_text(handle);
    char transport[256];
    zel_transport_error_text(handle, transport, sizeof transport);
    // hidapi's text after a call that went through
    if (strcmp(transport, "Success") == 0)
        transport[0] = '\0';
    std::string text = library ? library : "";
    if (transport[0] && text != transport) {
        if (!text.empty())
            text += ": ";
        text += transport;
    }
    if (text.empty())
        text = ERR_NO_ANSWER;
    return text;
}

// ---- commands ----

bool ZelDevice::SetOutput(int line, bool on)
{
    IoGate::Hold hold(segment->Gate(), IoGate::Hold::COMMAND);
    if (!Begin())
        return false;
    // A command for a line the controller does not have, or for an input,
    // would switch whatever the controller makes of that group: never sent.
    const LineLayout layout = CommandLayout();
    if (!layout.IsOutput(line)) {
        char why[64];
        if (!LineLayout::Valid(line) || layout.Kind(line) == LineKind::NONE)
            snprintf(why, sizeof why, "there is no output line %d", line);
        else
            snprintf(why, sizeof why, "line %d is an input", line);
        return Fail(why);
    }
    // The next poll shows this line even if unchanged: a line the
    // controller did not switch must not keep the look of the click.
    switchedLines.fetch_or(static_cast<uint16_t>(1 << line));
    return zel_set_outputs(handle, zel_output_action_word(line, on)) != -1 || Fail();
}

bool ZelDevice::SetUserConfig(uint32_t word)
{
    return ChangeConfigWord(ConfigWord::User, 0, [word](uint32_t) { return word; });
}

bool ZelDevice::SetHardwareConfig(uint32_t word)
{
    return ChangeConfigWord(ConfigWord::Hardware, 0, [word](uint32_t) { return word; });
}

bool ZelDevice::SetReactionRegister(int reg, uint32_t word)
{
    return ChangeConfigWord(ConfigWord::Reaction, reg, [word](uint32_t) { return word; });
}

namespace {

uint32_t WordOf(const unsigned char info[ZEL_REPORT_LEN], ZelDevice::ConfigWord which, int reg)
{
    switch (which) {
    case ZelDevice::ConfigWord::Hardware:
        return zel_get_u32(info + ZEL_INFO_HW_CONFIG);
    case ZelDevice::ConfigWord::User:
        return zel_get_u32(info + ZEL_INFO_USER_CONFIG);
    case ZelDevice::ConfigWord::Reaction:
        break;
    }
    return zel_get_u32(info + ZEL_INFO_REACTION + 4 * reg);
}

const char *WordName(ZelDevice::ConfigWord which)
{
    switch (which) {
    case ZelDevice::ConfigWord::Hardware:
        return "the hardware configuration";
    case ZelDevice::ConfigWord::User:
        return "the user configuration";
    case ZelDevice::ConfigWord::Reaction:
        break;
    }
    return "the reaction register";
}

std::string Hex(uint32_t word)
{
    char text[12];
    snprintf(text, sizeof text, "%08x", static_cast<unsigned>(word));
    return text;
}

} // namespace

bool ZelDevice::ChangeConfigWord(ConfigWord which, int reg,
                                 const std::function<uint32_t(uint32_t)> &edit,
                                 const uint32_t *expected, uint32_t *before, uint32_t *after)
{
    if (which == ConfigWord::Hardware)
        infoDue = true; // whatever the answer, the next poll reads the modules again
    // The register number goes to the controller as a byte; only 0-7 exist.
    if (which == ConfigWord::Reaction && (reg < 0 || reg >= ZEL_REACTION_REGISTERS)) {
        SetLastFailure(std::string());
        char why[48];
        snprintf(why, sizeof why, "there is no reaction register %d", reg);
        return Fail(why);
    }
    // The lock is waited for outside the gate, so that the polls of the
    // controllers behind the same hub go on meanwhile.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(CONFIG_LOCK_WAIT_MS);
    for (;;) {
        {
            IoGate::Hold hold(segment->Gate(), IoGate::Hold::COMMAND);
            if (!Begin())
                return false;
            if (zel_try_lock_configuration(handle) == 0) {
                const bool ok = ChangeLockedWord(which, reg, edit, expected, before, after);
                zel_unlock_configuration(handle);
                return ok;
            }
            if (strcmp(zel_error_text(handle), ZEL_ERR_LOCKED) != 0 ||
                std::chrono::steady_clock::now() >= deadline)
                return Fail(zel_error_text(handle));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool ZelDevice::ChangeLockedWord(ConfigWord which, int reg,
                                 const std::function<uint32_t(uint32_t)> &edit,
                                 const uint32_t *expected, uint32_t *before, uint32_t *after)
{
    unsigned char info[ZEL_REPORT_LEN];
    if (zel_read_info(handle, info) == -1)
        return Fail();
    const uint32_t current = WordOf(info, which, reg);
    if (before)
        *before = current;
    if (expected && current != *expected)
        return Fail((std::string(WordName(which)) +
                     " was changed by another program since it "
                     "was read (it holds " +
                     Hex(current) + " now, not " + Hex(*expected) + "); nothing was written")
                        .c_str());
    const uint32_t word = edit(current);
    int sent = -1;
    switch (which) {
    case ConfigWord::Hardware:
        sent = zel_set_hw_config(handle, word);
        break;
    case ConfigWord::User:
        sent = zel_set_user_config(handle, word);
        break;
    case ConfigWord::Reaction:
        sent = zel_set_reaction_register(handle, reg, word);
        break;
    }
    if (sent == -1)
        return Fail();
    if (zel_read_info(handle, info) == -1)
        return Fail();
    const uint32_t now = WordOf(info, which, reg);
    if (after)
        *after = now;
    if (now != word)
        return Fail((std::string(WordName(which)) + " holds " + Hex(now) + " after " + Hex(word) +
                     " was written: another program changed it meanwhile")
                        .c_str());
    return true;
}

bool ZelDevice::SaveToEeprom()
{
    IoGate::Hold hold(segment->Gate(), IoGate::Hold::COMMAND);
    return Begin() && (zel_save_eeprom(handle) != -1 || Fail());
}

bool ZelDevice::RestoreFromEeprom()
{
    IoGate::Hold hold(segment->Gate(), IoGate::Hold::COMMAND);
    infoDue = true;
    return Begin() && (zel_restore_eeprom(handle) != -1 || Fail());
}

bool ZelDevice::RestoreFactoryDefaults()
{
    IoGate::Hold hold(segment->Gate(), IoGate::Hold::COMMAND);
    infoDue = true;
    return Begin() && (zel_factory_defaults(handle) != -1 || Fail());
}

bool ZelDevice::SetId(int newId)
{
    {
        IoGate::Hold hold(segment->Gate(), IoGate::Hold::COMMAND);
        if (!Begin())
            return false;
        if (zel_set_id(handle, newId) == -1)
            return Fail();
    }
    deviceId = newId;
    if (!BusSegment::OnCommandThread())
        FollowIdChange();
    return true;
}

void ZelDevice::FollowIdChange()
{
    if (viewId == deviceId)
        return;
    viewId = deviceId;
    // The view belongs to the old id; it now shows "not connected", and this
    // device is no longer polled until a rescan attaches it under its new id.
    if (ctrlset) {
        ctrlset->ClearDevice();
        ctrlset->UpdateTitle();
        ctrlset = nullptr;
    }
}

// ---- reads ----

bool ZelDevice::IsConnected()
{
    return connected;
}

bool ZelDevice::ReadConfig(uint32_t *hwConfig, uint32_t *userConfig, uint32_t registers[8])
{
    IoGate::Hold hold(segment->Gate(), IoGate::Hold::COMMAND);
    unsigned char info[ZEL_REPORT_LEN];
    if (!Begin())
        return false;
    if (zel_read_info(handle, info) == -1)
        return Fail();
    *hwConfig = zel_get_u32(info + ZEL_INFO_HW_CONFIG);
    *userConfig = zel_get_u32(info + ZEL_INFO_USER_CONFIG);
    for (int r = 0; r < ZEL_REACTION_REGISTERS; ++r)
        registers[r] = zel_get_u32(info + ZEL_INFO_REACTION + 4 * r);
    return true;
}

int ZelDevice::ReadCounters()
{
    IoGate::Hold hold(segment->Gate(), IoGate::Hold::COMMAND);
    if (!Begin())
        return -1;
    // Only makes the controller deliver its values report; the values are
    // not kept.
    int values[ZEL_MODULE_LINE_COUNT];
    const int stored = zel_read_values(handle, values, ZEL_MODULE_LINE_COUNT);
    if (stored < 0)
        Fail();
    return stored;
}

bool ZelDevice::SyncModules()
{
    unsigned char info[ZEL_REPORT_LEN];
    {
        IoGate::Hold hold(segment->Gate(), IoGate::Hold::COMMAND);
        if (!handle || zel_read_info(handle, info) == -1)
            return false;
    }
    return NoteSeenModules(deviceId, zel_get_u32(info + ZEL_INFO_HW_CONFIG));
}

bool ZelDevice::SyncFoundModules()
{
    return foundHwKnown && NoteSeenModules(deviceId, foundHw);
}

bool ZelDevice::NoteSeenModules(int id, uint32_t hwConfig)
{
    const unsigned b = hwConfig & 0xFF;
    int seen[2] = {static_cast<int>(b & 0x0F), static_cast<int>(b >> 4)};
    device_settings *settings = device_settings_get(id);
    bool changed = false;
    for (int slot = 0; slot < 2; ++slot) {
        // The settings keep a module number they do not know as an empty
        // slot; compared as such, it is no change the next time it is seen.
        if (seen[slot] != MODULE_INPUT && seen[slot] != MODULE_OUTPUT)
            seen[slot] = MODULE_NONE;
        if (device_settings_module(settings, slot) != seen[slot]) {
            device_settings_set_module(settings, slot, seen[slot], true);
            changed = true;
        }
    }
    return changed;
}
