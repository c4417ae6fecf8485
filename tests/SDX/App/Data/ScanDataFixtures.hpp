#pragma once

// Sweeps and stored bodies of scan data for tests.
#include "SDX/App/Data/ScanData.hpp"
#include "SDX/Base/ByteFixtures.hpp"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sondrake::test {

// The newest project format version: what saving always writes.
inline constexpr int kNewestVersion = 15;

// A sweep as the scan step makes it: point count = number of levels, the
// indexes of the extremes updated.
inline qel::FullScanMeasurement Sweep(double start, double step, std::initializer_list<float> levels,
                                      qel::Vector<float, 3> position = {}, std::int64_t time = 0)
{
    qel::FullScanMeasurement m;
    m.Position = position;
    m.Time = time;
    m.StartFrequency = start;
    m.FrequencyStep = step;
    for (const float level : levels)
        m.Amplitudes.emplace_back(level);
    m.PointCount = m.Amplitudes.size();
    m.UpdateMinMax();
    return m;
}

inline std::vector<float> Levels(const std::vector<qel::DecibelMilliwatts>& levels)
{
    std::vector<float> out;
    for (const auto level : levels)
        out.push_back(level.Dbm());
    return out;
}

// Stored fixed fields.
inline std::string Field(std::string_view text, std::size_t size)
{
    std::string out(text.substr(0, size));
    out.resize(size, '\0');
    return out;
}

// The body prefix: state byte, creation time and, from version 5 on, the
// 208-byte identity block given (all zero when empty).
inline std::string Prefix(std::uint8_t state, std::uint64_t time, std::string identity = std::string(208, '\0'))
{
    return Le(state) + Le(time) + identity;
}

// Reads a body of the given version into a fresh object of class T.
template <typename T>
std::unique_ptr<T> ReadBody(const std::string& body, int version)
{
    auto object = std::make_unique<T>();
    std::string_view view = body;
    object->Deserialize(view, qel::SerializeInfo{nullptr, version});
    return object;
}

} // namespace sondrake::test
