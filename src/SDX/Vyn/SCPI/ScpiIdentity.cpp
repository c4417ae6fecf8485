/*
 * Splits an "*IDN?" answer into four trimmed comma-separated fields; for "A, B" the model is "B"
 * and the serial and firmware stay empty.
 */
#include "SDX/Vyn/SCPI/ScpiIdentity.hpp"

#include "SDX/Vyn/SCPI/SCPISpecAnState.hpp"

#include <array>

namespace qel {

ScpiIdentity ParseScpiIdentity(std::string_view answer)
{
    ScpiIdentity identity;
    const std::array<std::string*, 4> fields = {&identity.manufacturer, &identity.model, &identity.serial,
                                                &identity.firmware};
    std::size_t from = 0;
    for (std::string* field : fields) {
        if (from > answer.size())
            break;
        const std::size_t comma = answer.find(',', from);
        const std::size_t end = comma == std::string_view::npos ? answer.size() : comma;
        *field = std::string(SCPITrim(answer.substr(from, end - from)));
        // Past the end after the last field, so the check above stops the loop.
        from = comma == std::string_view::npos ? answer.size() + 1 : comma + 1;
    }
    return identity;
}

} // namespace qel
