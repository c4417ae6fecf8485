#pragma once

#include <cstdint>

// The project file's format versions, in one list: the version byte a
// project file carries (SerializeInfo::version while it is read) and what
// each version added to the layout. Every body that still reads older files
// branches on one of these constants and on nothing else, so this list is
// the whole history a reader keeps.
//
// A constant is the first version whose files hold what it names: a body
// reads that part when info.version >= the constant and keeps the default
// below it. Writing always emits the newest layout, under
// kProjectFormatVersion.
//
// The list sits with the serialisation vocabulary, below every layer that
// stores a body, because the device layer and the driver families (below
// the project model) branch on it as much as the project model does.
//
// WARNING: every value is fixed by files that builds have already written;
// never change one. A body that changes its layout takes the next version:
// raise kProjectFormatVersion, add the new constant here with what it
// introduced, and keep a byte-exact test of the old and the new body.
//
// Versions 1, 3, 7 and 13 changed nothing that this build's readers
// distinguish: no body branches on them.

namespace qel::fileversion {

// 2: the int32 next overlay id follows the overlay list (Project). Older
// files carry none; the next id is derived from the stored ids.
inline constexpr int kOverlayIdVersion = 2;

// 4: analyzer settings bodies start with the base fields (frequency range,
// resolution bandwidth and the reserved bytes). Older bodies carry none.
inline constexpr int kAnalyzerBaseBodyVersion = 4;

// 5: every scan-data body's prefix holds the identity block (scanner,
// analyzer, user); spatial data takes the prefix time as its creation time.
inline constexpr int kScanIdentityVersion = 5;

// 6: data-view options: the spectral selection S1-S4 (older files hold two
// bytes of an earlier layout there), the spatial view area and 3-D view
// P10-P12, and the combined body's colour range and overlay look P13-P17.
inline constexpr int kSpectralSelectionVersion = 6;

// 8: combined scan data carries its analyzer and scanner parameter copies
// and its description.
inline constexpr int kCombinedTextVersion = 8;

// 8: the simulated analyzer's settings ("NullAP") start with the base
// fields of kAnalyzerBaseBodyVersion; older ones hold only Reserved4.
inline constexpr int kNullAnalyzerBaseBodyVersion = 8;

// 9: spectral and combined scan data end with their peak section.
inline constexpr int kPeaksVersion = 9;

// 10: the arms' cell grids are stored with their size (GridData); the
// Magician's older bodies hold its fixed legacy grid, the E6 has none.
inline constexpr int kGridVersion = 10;

// 11: the root node keeps the Dobot Magician's default positioner settings
// beside the adapter board's; older files hold the adapter board's only.
inline constexpr int kArmDefaultVersion = 11;

// 11: data-view P4 holds the scanner grid type; older files hold a flag
// (1: live tracking, grid type 3; otherwise type 1).
inline constexpr int kGridTypeVersion = 11;

// 12: spectral data-view options hold the logarithmic X axis (S5).
inline constexpr int kLogarithmicAxisVersion = 12;

// 12: combined scan data stores its pass cursor in 8 bytes (4 before).
inline constexpr int kWideCursorVersion = 12;

// 14: the BB60 and RSA analyzer settings hold automatic video bandwidth and
// the video bandwidth.
inline constexpr int kVideoBandwidthVersion = 14;

// 15: spectral data-view options hold heatmap shading (S6); combined ones
// hold the logarithmic axis and heatmap shading (S5, S6).
inline constexpr int kHeatmapShadingVersion = 15;

// The version this build writes; files above it are refused as written by
// a newer build.
inline constexpr std::uint8_t kProjectFormatVersion = 15;

} // namespace qel::fileversion
