// A 1-Wire temperature as text, one function per medium (the panel's status
// text keeps its own format, "+25.0625 C", built without allocation in the
// device): for people (zelctl's text, the web page, the History window) and
// as a number on the wire (MQTT state payloads). The CSV files keep their
// four decimals (history_csv.h).
#ifndef ZEL_MODEL_TEMPERATURE_TEXT_H
#define ZEL_MODEL_TEMPERATURE_TEXT_H

#include <string>

// A raw 1/16-degree reading in degrees, exact and short, '.' whatever the
// locale: "21.5", "-0.0625", "0".
std::string CelsiusNumber(int raw);

// The same for people: "21.5 °C", "-3.25 °C".
std::string CelsiusText(int raw);

#endif
