#pragma once

#include <opencv2/aruco.hpp>
#include <opencv2/core/mat.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qel {

// A small shim over OpenCV 4.6's contrib ArUco module (detectMarkers with a
// dictionary and detector parameters) and the probe's marker dictionary.
//
// The probes carry marker 15 of the AprilTag 16h5 family with a code of
// their own: its eight bytes (two per rotation, all four rotations, bytes
// 120 to 127 of the dictionary's byte list) come from the data-folder file
// "probe_marker" as 16 hexadecimal digits. The code is a setting, not a
// constant: it is never written to the log. Without it marker 15 is not
// recognised at all, so that the library's own marker 15 never passes for a
// probe.

inline constexpr int kProbeMarkerId = 15;
using ProbeMarkerCode = std::array<std::uint8_t, 8>;

// 16 hexadecimal digits, white space around them allowed; anything else is
// no code.
std::optional<ProbeMarkerCode> ParseProbeMarkerCode(std::string_view text);

// The code in the data folder's "probe_marker"; without a usable one it logs
// why marker 15 cannot be used (never the file's content) and answers none.
std::optional<ProbeMarkerCode> LoadProbeMarkerCode();

// AprilTag 16h5 (predefined dictionary 17) with marker 15's bytes replaced by
// the code, when there is one.
cv::Ptr<cv::aruco::Dictionary> MakeMarkerDictionary(const std::optional<ProbeMarkerCode>& code);

struct DetectedMarker {
    int Id = -1;
    std::array<cv::Point2f, 4> Corners; // clockwise from the marker's top left
};

class MarkerDetector final {
public:
    // The corner refinement OpenCV's newer detector would use; kept, not
    // applied (4.6's detectMarkers does not take them).
    struct RefineParameters {
        float MinRepDistance = 10.0f;
        float ErrorCorrectionRate = 3.0f;
        bool CheckAllOrders = true;
    };

    explicit MarkerDetector(std::optional<ProbeMarkerCode> code);

    // The markers of an 8-bit picture (one or three channels); marker 15 is
    // left out when there is no probe code.
    std::vector<DetectedMarker> Detect(const cv::Mat& image) const;

    bool HasProbeCode() const noexcept { return hasCode_; }
    const cv::Ptr<cv::aruco::Dictionary>& GetDictionary() const noexcept { return dictionary_; }
    const RefineParameters& GetRefineParameters() const noexcept { return refine_; }

private:
    cv::Ptr<cv::aruco::Dictionary> dictionary_;
    cv::Ptr<cv::aruco::DetectorParameters> parameters_;
    RefineParameters refine_;
    bool hasCode_ = false;
};

} // namespace qel
