// The boiler-room controller of the bridge and web tests, whose names
// kBoilerRoomSettings (settings_text.h) gives: slot 0 holds an input
// module, slot 1 an output module; three sensors: 21.5 degrees, no
// temperature, a CRC error. Older firmware: newer firmware shows slot 0's
// inputs and slot 1's outputs on the same line-word bits.
#ifndef ZEL_TESTS_BOILER_ROOM_H
#define ZEL_TESTS_BOILER_ROOM_H

#include "zel_sim.h"

inline zelsim::ControllerSpec BoilerRoom()
{
    zelsim::ControllerSpec spec;
    spec.deviceId = 0x1e61;
    spec.version = 3000000;
    spec.hwConfig = 0x460000F4;
    spec.sensors = {zelsim::MakeSensor({0x28, 0x10}, 21 * 16 + 8),
                    zelsim::MakeSensor({0x28, 0x22}, zelsim::kNoTemperature),
                    zelsim::MakeSensor({0x28, 0x33}, zelsim::kCrcError)};
    return spec;
}

#endif
