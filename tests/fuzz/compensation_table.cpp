// Compensation files come from the calibration folder: any bytes must end in
// a table or one of the two load errors, and a table must answer every
// lookup from inside its own storage.
#include "SDX/App/Data/CompensationTable.hpp"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const qel::CompensationTable table = qel::CompensationTable::Load(bytes);
        const auto count = static_cast<std::size_t>(table.GetCount());
        const auto cells = static_cast<std::size_t>(table.GetCellsPerKey());
        // Nothing beyond what the file holds may have been allocated.
        if (count * (sizeof(double) + sizeof(float) * cells) > size)
            std::abort();

        constexpr double inf = std::numeric_limits<double>::infinity();
        const int xs[] = {INT_MIN, -1, 0, table.GetWidth() - 1, table.GetWidth(), INT_MAX};
        const int ys[] = {INT_MIN, 0, table.GetHeight() - 1, INT_MAX};
        const auto probe = [&](double frequency) {
            for (int x : xs)
                for (int y : ys)
                    (void)table.Interpolate(frequency, x, y);
        };
        for (double frequency : {-inf, 0.0, 1e9, inf, std::nan("")})
            probe(frequency);
        const auto keys = table.GetKeys();
        for (std::size_t k = 0; k < keys.size() && k < 16; ++k) {
            probe(keys[k]);
            if (k > 0)
                probe((keys[k - 1] + keys[k]) / 2);
        }
        for (float position : {-1.0f, 0.0f, 0.0149f, 1.6f, std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()})
            (void)table.ValueAt(keys.empty() ? 0.0 : keys.front(), {position, -position});

        qel::CompensationCache cache;
        cache.SetTable(&table);
        cache.SetAxis(keys.empty() ? 0.0 : keys.front(), 1e6, 4);
        if (cache.Get(INT_MAX, INT_MIN).size() != 4 || cache.GetAt(0.02f, 0.02f).size() != 4)
            std::abort();
    } catch (const std::runtime_error& error) {
        const std::string_view text = error.what();
        if (text != "Tried to load an invalid compensation file" && text != "The correction file was corrupted.")
            std::abort();
    }
    return 0;
}
