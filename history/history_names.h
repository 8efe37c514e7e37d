// Column and series names of a device's history from the settings: a sensor
// by its name ("Sensor:<rom code>") or else its ROM code, each line by its
// name; the lines shown are the base outputs, the lines seen as inputs and
// the lines of slots declared or seen with a module.
#ifndef ZEL_MODEL_HISTORY_NAMES_H
#define ZEL_MODEL_HISTORY_NAMES_H

#include <stdint.h>

#include "history_csv.h"

// `roms` holds `sensorCount` ROM codes in column order.
HistoryNames SettingsHistoryNames(int deviceId, int sensorCount, const unsigned char (*roms)[8],
                                  uint16_t inputLines, uint16_t unknownLines = 0);
// The names of what a history holds.
HistoryNames SettingsHistoryNames(int deviceId, const DeviceHistory *history);

#endif
