// Shared pieces of zelctl's output: ids and words in hex as the window shows
// them, names from the settings file, JSON that never fails on odd bytes,
// aligned text tables, and the JSON form of a device's state.
#ifndef ZEL_ZELCTL_OUTPUT_FORMAT_H
#define ZEL_ZELCTL_OUTPUT_FORMAT_H

#include <stdint.h>

#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "state_view.h"

using Json = nlohmann::ordered_json;

std::string HexId(int32_t id);          // "%04x"; the window's spelling
std::string HexWord(uint32_t word);     // "%08x"
std::string HexAction(uint32_t action); // "%04x"
// The id as JSON: its hex text, or null for a controller without one (-1).
Json IdJson(int32_t id);

// Names as the window shows them (the settings file's, else the default),
// in UTF-8 (a name that is not UTF-8 is read as Latin-1).
std::string DeviceName(int32_t id);
std::string LineName(int32_t id, int line);
// The module kind's name ("none", "input", "output"), or "unknown-N".
std::string ModuleName(uint32_t kind);

// A line's "on": true, false, or null when its state cannot be told.
Json LineOnJson(LineState state);

// Control characters (a line feed in a name, say) shown as '?' in text output.
std::string Printable(const std::string &text);

// One JSON document (pretty) or one JSON line (compact); bytes that are not
// UTF-8 become U+FFFD instead of failing.
std::string JsonText(const Json &value, bool pretty);

// Rows of cells, each column as wide as its widest cell, two blanks apart;
// the last cell of a row is not padded.
void PrintTable(std::ostream &out, const std::vector<std::vector<std::string>> &rows);

const char *SensorStatusName(SensorEntry::Kind kind);
Json SensorJson(const SensorEntry &sensor);
// A sensor's reading as text: "21.5 °C", "no temperature", "CRC error".
std::string SensorText(const SensorEntry &sensor);

#endif
