// Hex spellings, names, JSON and tables for every subcommand.
#include "output_format.h"

#include <stdio.h>

#include <algorithm>
#include <ostream>

#include "device_settings.h"
#include "settings_utf8.h"
#include "temperature_text.h"
#include "zel_vocabulary.h"

// Turns ids, words, names, line states and sensor readings into the text and JSON that subcommands
// print. Names from the settings are converted to UTF-8 first, which lets the table code count
// characters by their bytes. A value that cannot be told becomes null in JSON, while sensor text
// says in words why there is no reading. Nothing is kept between calls, and only PrintTable writes
// to a stream.
std::string HexId(int32_t id)
{
    return ZelIdText(static_cast<uint32_t>(id));
}

std::string HexWord(uint32_t word)
{
    char text[16];
    snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(word));
    return text;
}

std::string HexAction(uint32_t action)
{
    // Four digits is a minimum, not a limit: 0x12 gives "0012", 0x12345 gives "12345".
    char text[16];
    snprintf(text, sizeof text, "%04lx", static_cast<unsigned long>(action));
    return text;
}

Json IdJson(int32_t id)
{
    return id == -1 ? Json(nullptr) : Json(HexId(id));
}

std::string DeviceName(int32_t id)
{
    return SettingsTextToUtf8(device_settings_name(device_settings_get(id)));
}

std::string LineName(int32_t id, int line)
{
    return SettingsTextToUtf8(device_settings_line_name(device_settings_get(id), line));
}

std::string ModuleName(uint32_t kind)
{
    if (kind == MODULE_NONE || kind == MODULE_INPUT || kind == MODULE_OUTPUT)
        return module_kind_name(static_cast<int>(kind));
    return "unknown-" + std::to_string(kind);
}

std::string Printable(const std::string &text)
{
    std::string shown = text;
    // The unsigned cast matters: where char is signed, UTF-8 bytes from 0x80 up would be negative
    // and turn into '?'.
    for (char &c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return shown;
}

std::string JsonText(const Json &value, bool pretty)
{
    return value.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Characters, not bytes: a name or "°C" in UTF-8 takes one column a character.
size_t Columns(const std::string &text)
{
    size_t columns = 0;
    // Continuation bytes look like 10xxxxxx and are skipped, so "°C" is three bytes but two
    // columns.
    for (char c : text)
        columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return columns;
}

} // namespace

void PrintTable(std::ostream &out, const std::vector<std::vector<std::string>> &rows)
{
    // All rows are measured before any is written; rows may differ in length.
    std::vector<size_t> widths;
    for (const auto &row : rows) {
        if (widths.size() < row.size())
            widths.resize(row.size(), 0);
        for (size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], Columns(row[i]));
    }
    for (const auto &row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // In a column 5 wide, "ab" gets 5 - 2 + 2 = 5 blanks; the width is never below the
            // cell's own, so the unsigned subtraction cannot wrap.
            if (i + 1 < row.size())
                line += std::string(widths[i] - Columns(row[i]) + 2, ' ');
        }
        // When the last cells are empty, the padding before them would otherwise end the line.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out << line << '\n';
    }
}

const char *SensorStatusName(SensorEntry::Kind kind)
{
    switch (kind) {
    case SensorEntry::Temperature:
        return "ok";
    case SensorEntry::CrcError:
        return "crc-error";
    default:
        return "no-temperature";
    }
}

Json LineOnJson(LineState state)
{
    return state == LineState::UNKNOWN ? Json(nullptr) : Json(state == LineState::ON);
}

Json SensorJson(const SensorEntry &sensor)
{
    Json json;
    json["rom"] = sensor.rom;
    json["status"] = SensorStatusName(sensor.kind);
    const bool reading = sensor.kind == SensorEntry::Temperature;
    // Null keeps a missing reading distinct from a real 0.
    json["celsius"] = reading ? Json(sensor.Celsius()) : Json(nullptr);
    json["raw"] = reading ? Json(sensor.raw) : Json(nullptr);
    json["name"] = SettingsTextToUtf8(sensor.name);
    return json;
}

std::string SensorText(const SensorEntry &sensor)
{
    if (sensor.kind == SensorEntry::CrcError)
        return "CRC error";
    if (sensor.kind == SensorEntry::NoTemperature)
        return "no temperature";
    return CelsiusText(sensor.raw);
}
