// A controller as the page shows it, in JSON: its name and line names,
// connection, output and input lines with their states, counters, and the
// sensors with their names and temperatures; the controllers that cannot
// be opened. Read from the core's typed state only. Names that are not
// UTF-8 are read as Latin-1, as elsewhere.
#ifndef ZEL_WEB_CONTROLLER_JSON_H
#define ZEL_WEB_CONTROLLER_JSON_H

#include <nlohmann/json.hpp>
#include <string>

#include "controller_state.h"
#include "unopenable_controllers.h"

// `key`: how the page and the commands name the controller; `polled`:
// whether line states, counters and sensors have been read.
nlohmann::json ControllerJson(const std::string &key, const ControllerState &state, bool polled);

// Each controller that cannot be opened: its node, id (null when its serial
// number has none), why, and the whole text with what to do.
nlohmann::json UnopenableJson(const UnopenableList &controllers);

#endif
