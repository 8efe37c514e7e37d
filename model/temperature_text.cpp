// Temperatures written by hand: printf's "%f" follows the locale's decimal
// separator, and a payload must not.
#include "temperature_text.h"

std::string CelsiusNumber(int raw)
{
    const unsigned magnitude =
        raw < 0 ? 0u - static_cast<unsigned>(raw) : static_cast<unsigned>(raw);
    std::string text = raw < 0 ? "-" : "";
    text += std::to_string(magnitude >> 4);
    // A sixteenth is 0.0625: at most four decimals, the zeros at the end dropped.
    unsigned decimals = (magnitude & 15) * 625;
    if (decimals) {
        std::string digits = std::to_string(decimals);
        digits.insert(0, 4 - digits.size(), '0');
        digits.erase(digits.find_last_not_of('0') + 1);
        text += "." + digits;
    }
    return text;
}

std::string CelsiusText(int raw)
{
    return CelsiusNumber(raw) + " \u00b0C";
}
