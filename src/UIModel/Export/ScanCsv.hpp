#pragma once

// The CSV texts of the scan list's exports and the one way they reach a
// file. The texts are plain ASCII with "\n" line ends, numbers as printf's
// %g gives them (six significant digits) whatever the user's locale. Free of
// windows, so that the texts and the file errors are checked without a
// display.

#include "SDX/App/Data/SpatialProcessor.hpp"
#include "SDX/App/Data/SpectralProcessor.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qel {

inline constexpr std::string_view kSpectralCsvHeader = "Frequency(MHz),Max Amplitude(dBm)\n";
inline constexpr std::string_view kSpatialCsvHeader = "X(mm),Y(mm),Frequency(MHz),Max Amplitude(dBm)\n";
// Both file choices of the exports.
inline constexpr std::string_view kCsvWildcard = "CSV (*.csv)|*.csv|All files (*.*)|*.*";

// One line per point of the composite series: frequency in MHz, level.
std::string SpectralCsv(const SpectralProcessor::Data& data);

// One line per cell that holds both a frequency and a level, row by row:
// the cell's position in millimetres, frequency in MHz, level.
std::string SpatialCsv(const SpatialProcessor::Data& data);

// Writes the text whole to a file beside the target and moves it over the
// target only when every byte reached the disk, so that a failed export
// never leaves a truncated file where an earlier one was. The error is the
// reason, for "ERROR: Data failed to export: {}".
std::expected<void, std::string> WriteWholeFile(const std::filesystem::path& path, std::string_view text);

std::string ExportFailedMessage(std::string_view reason);

} // namespace qel
