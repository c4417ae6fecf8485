#pragma once

#include <string>
#include <string_view>

namespace qel {

// The four fields of an instrument's answer to "*IDN?": manufacturer, model,
// serial number and firmware version, in that order, separated by commas.
struct ScpiIdentity {
    std::string manufacturer;
    std::string model;
    std::string serial;
    std::string firmware;
};

// Splits the answer at every comma and trims each field of blanks, tabs, CR
// and LF exactly as the analyzer driver does when it looks a feature set up:
// a set stored under an untrimmed " 1234" would never be found again. A
// missing field is empty; fields after the fourth are ignored.
ScpiIdentity ParseScpiIdentity(std::string_view answer);

} // namespace qel
