#pragma once

#include "SDX/Device/Scanner/LiveTracking/MarkerDictionary.hpp"

#include <opencv2/core.hpp>

#include <array>
#include <optional>
#include <vector>

namespace qel {

// The probe detector's image pipeline, without a thread: one call per
// frame. The probe carries a printed marker and, along its axis, three
// coloured bands. Until it is tracking, a frame calibrates on the marker: it
// samples the colours of bands 1 and 2 at fixed distances along the marker's
// axis and remembers the marker id as the probe id; then, in the same frame
// and every following one, it tracks the bands alone inside a 400 x 400 px
// window around the last position, pairing ellipses of two bands to get the
// probe's axis. The alternate mode looks for one red disc instead.
//
// Status: -1 nothing processed, 0 probe found, 1 tracked probe lost (the
// next frame calibrates again), 2 nothing found.

// The distance of the probe tip from band 0 in band steps, per probe id;
// none for ids the probes do not use (above 17).
std::optional<float> ProbeTipDistance(int probeId) noexcept;
// Marker widths from the marker centre along its axis of the three sample
// points (the bands' places), chosen by the probe id.
std::array<float, 3> SampleDistances(int probeId) noexcept;

// Colour statistics of a sample patch (HSV, hue 0..180).
struct PatchStatistics {
    int MinH = 0, MinS = 0, MinV = 0;
    int MaxH = 0, MaxS = 0;
};
// The 10 x 10 px patch from (x - 5, y - 5), clipped to the picture, inside a
// circle of radius 5 px about its corner's (5, 5); statistics over its
// pixels that are not black. None when no such pixel exists (also for a
// point outside the picture).
std::optional<PatchStatistics> SamplePatch(const cv::Mat& bgr, cv::Point2f point);

struct HsvRange {
    cv::Scalar Lower;
    cv::Scalar Upper;
};

// One accepted contour of a band mask.
struct EllipseCandidate {
    cv::RotatedRect Box;        // fitted ellipse, window pixels
    cv::Point2f FrameCentre;    // frame pixels
    cv::Point2f NormalisedCentre;
    float ContourArea = 0.0f;
    float EllipseArea = 0.0f;
    float Major = 0.0f;
    float Minor = 0.0f;
    float Ratio = 0.0f;         // minor / major
    float Orientation = 0.0f;   // degrees
};

struct Band {
    int Index = 0;
    std::vector<EllipseCandidate> Candidates;
};

struct ProbeResult {
    bool Found = false;
    cv::Point2f Origin;           // pixels
    cv::Point2f Step;             // pixels
    cv::Point2f OriginNormalised; // by the frame's size
    cv::Point2f StepNormalised;
    std::array<int, 4> Pair{-1, -1, -1, -1}; // bands j, k and their candidates l, m
    int ProbeId = -1;
};

class ProbeTracker final {
public:
    static constexpr int kMaxCandidates = 40;

    explicit ProbeTracker(MarkerDetector markers);

    // Processes one BGR frame; true when the probe was detected in it. With
    // maskView the mask picture is composed too.
    bool Process(const cv::Mat& frame, bool alternateMode, bool maskView);

    int GetStatus() const noexcept { return status_; }
    bool IsTracking() const noexcept { return tracking_; }
    // The marker id of the last calibration (0 before the first).
    int GetProbeId() const noexcept { return probeId_; }
    int GetDetectedProbeId() const noexcept { return detectedProbeId_; }
    const ProbeResult& GetResult() const noexcept { return result_; }
    const std::array<Band, 3>& GetBands() const noexcept { return bands_; }
    const std::array<HsvRange, 4>& GetRanges() const noexcept { return ranges_; }
    const cv::Mat& GetMaskPicture() const noexcept { return maskPicture_; }
    cv::Point2f GetTrackingPosition() const noexcept { return trackingPosition_; }

private:
    bool ProcessAlternate(const cv::Mat& frame, bool maskView);
    bool Calibrate(const cv::Mat& filtered);
    // The filtered frame when the caller has it; else only the window is
    // filtered.
    bool Track(const cv::Mat& frame, const cv::Mat* filteredFrame, bool maskView);
    std::vector<EllipseCandidate> FindCandidates(const cv::Mat& mask) const;
    void Lose(int status);

    MarkerDetector markers_;
    int status_ = -1;
    bool tracking_ = false;
    int probeId_ = 0;
    int detectedProbeId_ = -1;
    std::array<HsvRange, 4> ranges_{};
    std::array<Band, 3> bands_{};
    ProbeResult result_;
    cv::Mat maskPicture_;
    float frameWidth_ = 0.0f;
    float frameHeight_ = 0.0f;
    cv::Point windowOrigin_;
    cv::Point2f trackingPosition_;
};

} // namespace qel
