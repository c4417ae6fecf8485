/*
 * Finds a probe in camera frames in two stages that share the tracker's state. Calibrate looks for
 * a marker in the colour-inverted filtered frame. It samples two band colours along the marker's
 * axis into ranges_[0] and ranges_[1], then sets tracking_ and trackingPosition_. Track then
 * thresholds only a window around trackingPosition_, fits ellipses per band with FindCandidates
 * and pairs them into an origin and a step, which moves trackingPosition_. Every failure in Track
 * clears tracking_, so the next Process calibrates again. ProcessAlternate looks for a single red
 * disc and leaves tracking_ and trackingPosition_ alone.
 */
#include "SDX/Device/Scanner/LiveTracking/ProbeTracker.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace qel {

namespace {

// Read by probe id 0 to 17 through ProbeTipDistance; Calibrate rejects a marker whose id falls
// outside this table.
constexpr std::array<float, 18> kTipTable = {7.1f, 8.6f, 6.45f, 0.0f, 7.0f, 7.0f, 7.0f, 0.0f, 0.0f,
                                             0.0f, 6.2f, 6.2f,  6.2f, 6.2f, 6.2f, 6.2f, 6.2f, 6.2f};

// Band 0 is red-orange or magenta-red; bands 1 and 2 are learnt.
const HsvRange kRange3{cv::Scalar(0, 70, 100, 0), cv::Scalar(19, 255, 255, 0)};
// Band 0's hue lies at both ends of OpenCV's 0..180 hue circle, so it takes two ranges; Track ORs
// their two masks into band 0's mask.
const HsvRange kRange4{cv::Scalar(120, 70, 100, 0), cv::Scalar(180, 255, 255, 0)};

// The sample patch spans 2 * 5 = 10 px in each direction.
constexpr int kPatchRadius = 5;
// The tracking window is at most 400 x 400 px before it is clipped to the frame.
constexpr int kWindowHalf = 200;

// The part of the rectangle from a to b (b excluded), truncated to whole
// pixels, that lies inside the picture.
cv::Rect ClippedRect(cv::Point2f a, cv::Point2f b, const cv::Mat& picture)
{
    // Clamping first keeps the cast to int defined for huge coordinates.
    const auto truncate = [](float v) {
        // Far outside stays far outside without overflowing an int.
        return static_cast<int>(std::clamp(v, -1e9f, 1e9f));
    };
    const int x0 = truncate(a.x), y0 = truncate(a.y), x1 = truncate(b.x), y1 = truncate(b.y);
    // Using the larger coordinate for the second corner means a b above or left of a gives zero
    // width or height, and so an empty rectangle.
    const cv::Rect rect(cv::Point(x0, y0), cv::Point(std::max(x0, x1), std::max(y0, y1)));
    // The intersection with the picture is empty for a rectangle wholly outside it, which both
    // callers test.
    return rect & cv::Rect(0, 0, picture.cols, picture.rows);
}

float Distance(cv::Point2f p)
{
    return std::hypot(p.x, p.y);
}

} // namespace

std::optional<float> ProbeTipDistance(int probeId) noexcept
{
    // Negative ids and ids from 18 on give none; the table's 0.0 entries still count as answers.
    if (probeId < 0 || probeId >= static_cast<int>(kTipTable.size()))
        return std::nullopt;
    return kTipTable[static_cast<std::size_t>(probeId)];
}

std::array<float, 3> SampleDistances(int probeId) noexcept
{
    // Ids below 10, negative ones included, use the shorter spacing; Calibrate reads only the
    // second and third entries.
    if (probeId < 10)
        return {1.2f, 2.5f, 3.8f};
    return {1.8f, 3.2f, 4.6f};
}

std::optional<PatchStatistics> SamplePatch(const cv::Mat& bgr, cv::Point2f point)
{
    // NaN or infinite points are rejected before any pixel arithmetic.
    if (!std::isfinite(point.x) || !std::isfinite(point.y))
        return std::nullopt;
    const cv::Point2f half(static_cast<float>(kPatchRadius), static_cast<float>(kPatchRadius));
    const cv::Rect rect = ClippedRect(point - half, point + half, bgr);
    if (rect.empty())
        return std::nullopt;
    // Cloning the patch keeps the blacking-out below from writing into the caller's picture.
    cv::Mat patch = bgr(rect).clone();
    cv::Mat inside = cv::Mat::zeros(patch.size(), CV_8U);
    // Pixels outside the radius-5 circle are set to black and then skipped by the loop, as are
    // pixels that were black already.
    cv::circle(inside, cv::Point(kPatchRadius, kPatchRadius), kPatchRadius, cv::Scalar(255), cv::FILLED);
    patch.setTo(cv::Scalar::all(0), inside == 0);
    cv::Mat hsv;
    cv::cvtColor(patch, hsv, cv::COLOR_BGR2HSV);

    std::optional<PatchStatistics> stats;
    for (int y = 0; y < patch.rows; ++y) {
        for (int x = 0; x < patch.cols; ++x) {
            const auto& colour = patch.at<cv::Vec3b>(y, x);
            if (colour[0] == 0 && colour[1] == 0 && colour[2] == 0)
                continue;
            const auto& p = hsv.at<cv::Vec3b>(y, x);
            if (!stats) {
                // The first non-black pixel seeds every field, so no sentinel values are needed.
                stats = PatchStatistics{p[0], p[1], p[2], p[0], p[1]};
                continue;
            }
            stats->MinH = std::min<int>(stats->MinH, p[0]);
            stats->MinS = std::min<int>(stats->MinS, p[1]);
            stats->MinV = std::min<int>(stats->MinV, p[2]);
            stats->MaxH = std::max<int>(stats->MaxH, p[0]);
            stats->MaxS = std::max<int>(stats->MaxS, p[1]);
        }
    }
    return stats;
}

ProbeTracker::ProbeTracker(MarkerDetector markers) : markers_(std::move(markers))
{
    // Band indices 0..2 match their places in bands_. The two fixed red ranges are set at once;
    // ranges_[0] and ranges_[1] stay zero until a calibration.
    for (int i = 0; i < 3; ++i)
        bands_[static_cast<std::size_t>(i)].Index = i;
    ranges_[2] = kRange3;
    ranges_[3] = kRange4;
}

bool ProbeTracker::Process(const cv::Mat& frame, bool alternateMode, bool maskView)
{
    // Only 8-bit three-channel frames are handled; any other frame returns false without touching
    // status_ or result_.
    if (frame.empty() || frame.type() != CV_8UC3)
        return false;
    if (alternateMode)
        return ProcessAlternate(frame, maskView);

    // While tracking, no full-frame filter is computed; Track filters just its window.
    if (tracking_)
        return Track(frame, nullptr, maskView);
    cv::Mat filtered;
    // The whole frame is filtered only on the calibrating path, because Calibrate both detects the
    // marker and samples colours in it.
    cv::bilateralFilter(frame, filtered, 5, 300.0, 300.0);
    if (!Calibrate(filtered))
        return false;
    // A fresh calibration tracks the same frame at once.
    return Track(frame, &filtered, maskView);
}

void ProbeTracker::Lose(int status)
{
    // Only Found is cleared; the other result fields keep the last detection's values.
    result_.Found = false;
    status_ = status;
}

bool ProbeTracker::ProcessAlternate(const cv::Mat& frame, bool maskView)
{
    frameWidth_ = static_cast<float>(frame.cols);
    frameHeight_ = static_cast<float>(frame.rows);

    cv::UMat hsv, filtered, low, high, mask;
    cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
    cv::bilateralFilter(hsv, filtered, 9, 75.0, 75.0);
    // Red wraps around hue 0, so the two ranges 0..10 and 170..180 are joined into one mask.
    cv::inRange(filtered, cv::Scalar(0, 100, 100), cv::Scalar(10, 255, 255), low);
    cv::inRange(filtered, cv::Scalar(170, 100, 100), cv::Scalar(180, 255, 255), high);
    cv::bitwise_or(low, high, mask);
    // Two erosions followed by two dilations remove small specks while roughly restoring the size
    // of larger blobs.
    cv::erode(mask, mask, cv::Mat(), cv::Point(-1, -1), 2);
    cv::dilate(mask, mask, cv::Mat(), cv::Point(-1, -1), 2);
    if (maskView)
        cv::cvtColor(mask, maskPicture_, cv::COLOR_GRAY2BGR);

    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    if (contours.empty()) {
        Lose(2);
        return false;
    }
    // Keeps the contour with the largest area; on a tie the earlier one wins.
    std::size_t largest = 0;
    double largestArea = -1.0;
    for (std::size_t i = 0; i < contours.size(); ++i) {
        const double area = cv::contourArea(contours[i]);
        if (area > largestArea) {
            largestArea = area;
            largest = i;
        }
    }
    cv::Point2f centre;
    float radius = 0.0f;
    cv::minEnclosingCircle(contours[largest], centre, radius);
    const double circleArea = std::numbers::pi * static_cast<double>(radius) * static_cast<double>(radius);
    // The blob must have a radius over 10 px and fill more than 60 % of its enclosing circle. With
    // radius 20 the circle's area is about 1257, so the blob needs more than about 754 px². The
    // negated comparisons also reject NaN.
    if (!(radius > 10.0f) || !(largestArea / circleArea > 0.6)) {
        Lose(2);
        return false;
    }
    result_ = ProbeResult{};
    result_.Found = true;
    // Alternate mode always reports probe id 1 and leaves Step at its default.
    result_.ProbeId = 1;
    result_.Origin = centre;
    result_.OriginNormalised = cv::Point2f(centre.x / frameWidth_, centre.y / frameHeight_);
    status_ = 0;
    return true;
}

bool ProbeTracker::Calibrate(const cv::Mat& filtered)
{
    cv::Mat inverted;
    // Markers are looked for in the inverted filtered frame, so the detector sees the marker with
    // its contrast reversed.
    cv::bitwise_not(filtered, inverted);
    const auto markers = markers_.Detect(inverted);
    if (markers.empty()) {
        Lose(2);
        return false;
    }
    // Only the first detected marker is used, even when several are seen.
    const DetectedMarker& marker = markers.front();
    // Ids without a tip distance cannot give a probe position.
    if (!ProbeTipDistance(marker.Id)) {
        Lose(2);
        return false;
    }
    const auto& c = marker.Corners;
    // Centre is the mean of the four corners. Axis is the mean of the top edge (c0 to c1) and the
    // bottom edge (c3 to c2), one marker width long. For a 20 px marker lying level, axis is (20,
    // 0), and with a distance of 2.5 p2 lies 50 px from the centre.
    const cv::Point2f centre = (c[0] + c[1] + c[2] + c[3]) * 0.25f;
    const cv::Point2f axis = ((c[1] - c[0]) + (c[2] - c[3])) * 0.5f;
    // The bands are sampled where the probe of this marker carries them (not
    // where the previously calibrated probe had them).
    const auto distances = SampleDistances(marker.Id);
    const cv::Point2f p2 = centre + distances[1] * axis;
    const cv::Point2f p3 = centre + distances[2] * axis;

    // p3 feeds band 2's range and p2 feeds band 1's; the first sample distance is never sampled.
    const auto a = SamplePatch(filtered, p3);
    const auto b = SamplePatch(filtered, p2);
    // A patch outside the picture or all black has no colour to learn.
    if (!a || !b) {
        Lose(2);
        return false;
    }
    // Band 1's hue is widened by 10 on each side where the bound allows, and its value floor is
    // capped at 100. Example: MinH 40, MaxH 60, MinS 90, MinV 130 gives lower (30, 90, 100) and
    // upper (70, 255, 255). Band 2 below uses a hue margin of 3, a saturation floor capped at 200
    // and a value floor capped at 150.
    ranges_[0] = HsvRange{cv::Scalar(b->MinH >= 10 ? b->MinH - 10 : b->MinH, b->MinS, std::min(b->MinV, 100), 0),
                          cv::Scalar(b->MaxH <= 245 ? b->MaxH + 10 : b->MaxH, 255, 255, 0)};
    ranges_[1] = HsvRange{cv::Scalar(a->MinH >= 3 ? a->MinH - 3 : a->MinH, std::min(a->MinS, 200),
                                     std::min(a->MinV, 150), 0),
                          cv::Scalar(a->MaxH <= 252 ? a->MaxH + 3 : a->MaxH, 255, 255, 0)};
    ranges_[2] = kRange3;
    ranges_[3] = kRange4;
    probeId_ = marker.Id;
    // The first tracking window is centred on band 1's sample point.
    trackingPosition_ = p2;
    tracking_ = true;
    return true;
}

std::vector<EllipseCandidate> ProbeTracker::FindCandidates(const cv::Mat& mask) const
{
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    // RETR_TREE fills the hierarchy; hierarchy[i][2] is the first child, so only contours with no
    // child contour are kept.
    cv::findContours(mask, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
    std::vector<EllipseCandidate> candidates;
    for (std::size_t i = 0; i < contours.size() && i < hierarchy.size(); ++i) {
        const auto& contour = contours[i];
        if (hierarchy[i][2] != -1 || contour.size() < 5)
            continue;
        std::vector<cv::Point> polygon;
        // The polygon tolerance is 3 % of the perimeter; fewer than 5 vertices means the outline
        // is nearly a triangle or quadrilateral, not round.
        cv::approxPolyDP(contour, polygon, 0.03 * cv::arcLength(contour, true), true);
        if (polygon.size() < 5)
            continue;
        const double area = cv::contourArea(contour);
        // Contours under 120 px² are skipped as too small.
        if (area < 120.0)
            continue;
        const cv::RotatedRect box = cv::fitEllipse(contour);
        const double ellipseArea =
            std::numbers::pi * static_cast<double>(box.size.width) * static_cast<double>(box.size.height) / 4.0;
        // fitEllipse gives full axis lengths, hence the division by 4. The contour must fill at
        // least 85 % of its fitted ellipse, and the negated test also drops a zero-area ellipse.
        if (!(ellipseArea > 0.0) || area / ellipseArea < 0.85)
            continue;
        EllipseCandidate candidate;
        candidate.Box = box;
        // Window coordinates are shifted by windowOrigin_, which Track must set before calling
        // this.
        candidate.FrameCentre = box.center + cv::Point2f(windowOrigin_);
        candidate.NormalisedCentre =
            cv::Point2f(candidate.FrameCentre.x / frameWidth_, candidate.FrameCentre.y / frameHeight_);
        candidate.ContourArea = static_cast<float>(area);
        candidate.EllipseArea = static_cast<float>(ellipseArea);
        candidate.Major = std::max(box.size.width, box.size.height);
        candidate.Minor = std::min(box.size.width, box.size.height);
        candidate.Ratio = candidate.Minor / candidate.Major;
        // Adding 90 when height is the longer side makes Orientation follow the major axis; Track
        // compares orientations modulo 180.
        candidate.Orientation = box.size.height > box.size.width ? box.angle + 90.0f : box.angle + 180.0f;
        candidates.push_back(candidate);
    }
    return candidates;
}

bool ProbeTracker::Track(const cv::Mat& frame, const cv::Mat* filteredFrame, bool maskView)
{
    const cv::Point2f half(static_cast<float>(kWindowHalf), static_cast<float>(kWindowHalf));
    // An empty window means trackingPosition_ has left the picture.
    const cv::Rect window = ClippedRect(trackingPosition_ - half, trackingPosition_ + half, frame);
    frameWidth_ = static_cast<float>(frame.cols);
    frameHeight_ = static_cast<float>(frame.rows);
    // Candidates are cleared before any early return, so GetBands never shows the previous frame's
    // ellipses.
    for (Band& band : bands_)
        band.Candidates.clear();
    if (window.empty()) {
        tracking_ = false;
        Lose(1);
        return false;
    }
    windowOrigin_ = window.tl();

    // Only the window is filtered while tracking: the filter reads the
    // frame's pixels around a region of interest, so the window comes out as
    // it would from filtering the whole frame, at a fraction of the cost.
    cv::Mat filteredWindow;
    // Right after a calibration, the full-frame filter is reused by taking its window.
    if (filteredFrame)
        filteredWindow = (*filteredFrame)(window);
    else
        cv::bilateralFilter(frame(window), filteredWindow, 5, 300.0, 300.0);
    cv::Mat hsv;
    cv::cvtColor(filteredWindow, hsv, cv::COLOR_BGR2HSV);
    std::array<cv::Mat, 3> masks;
    // Band 1 uses ranges_[0] (sampled at p2) and band 2 uses ranges_[1] (sampled at p3).
    cv::inRange(hsv, ranges_[0].Lower, ranges_[0].Upper, masks[1]);
    cv::inRange(hsv, ranges_[1].Lower, ranges_[1].Upper, masks[2]);
    cv::Mat red;
    cv::inRange(hsv, ranges_[2].Lower, ranges_[2].Upper, masks[0]);
    cv::inRange(hsv, ranges_[3].Lower, ranges_[3].Upper, red);
    cv::bitwise_or(masks[0], red, masks[0]);
    // Closing with a 3 x 3 ellipse fills small gaps, then opening with a 5 x 5 ellipse removes
    // small specks.
    const cv::Mat close = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3));
    const cv::Mat open = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5));
    for (cv::Mat& mask : masks) {
        cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, close);
        cv::morphologyEx(mask, mask, cv::MORPH_OPEN, open);
    }
    if (maskView) {
        // Frame-sized, so that it lines up with the points drawn over it.
        maskPicture_ = cv::Mat::zeros(frame.size(), CV_8UC3);
        cv::Mat inWindow = maskPicture_(window);
        // In BGR order, band 0 shows blue, band 1 green and band 2 red.
        cv::merge(std::vector<cv::Mat>{masks[0], masks[1], masks[2]}, inWindow);
    }

    std::size_t total = 0;
    int bandsWithCandidates = 0;
    for (std::size_t i = 0; i < bands_.size(); ++i) {
        bands_[i].Candidates = FindCandidates(masks[i]);
        total += bands_[i].Candidates.size();
        bandsWithCandidates += bands_[i].Candidates.empty() ? 0 : 1;
    }
    // Pairing needs two bands with candidates; more than kMaxCandidates (40) in total also counts
    // as lost.
    if (total > static_cast<std::size_t>(kMaxCandidates) || bandsWithCandidates < 2) {
        tracking_ = false;
        Lose(1);
        return false;
    }

    constexpr float kPi = std::numbers::pi_v<float>;
    // Every ordered pair of distinct bands is tried, both orders included, and the first accepted
    // pair ends the search.
    for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k) {
            if (k == j)
                continue;
            const auto& first = bands_[static_cast<std::size_t>(j)].Candidates;
            const auto& second = bands_[static_cast<std::size_t>(k)].Candidates;
            for (std::size_t l = 0; l < first.size(); ++l) {
                const EllipseCandidate& a = first[l];
                for (std::size_t m = 0; m < second.size(); ++m) {
                    const EllipseCandidate& b = second[m];
                    // Both axes of the two ellipses must agree in size to within a ratio of 0.8.
                    if (std::min(a.Major, b.Major) / std::max(a.Major, b.Major) < 0.8f ||
                        std::min(a.Minor, b.Minor) / std::max(a.Minor, b.Minor) < 0.8f)
                        continue;
                    // Orientations are angles of axes (period 180 degrees),
                    // compared in radians, folded into 0..pi/2.
                    const float difference = std::fmod(std::fabs(b.Orientation - a.Orientation), 180.0f) * kPi / 180.0f;
                    const float folded = kPi / 2.0f - std::fabs(difference - kPi / 2.0f);
                    // When either ellipse is elongated (ratio under 0.9) and the folded angle
                    // exceeds pi/20 (9 degrees), the rest of second is skipped for this a.
                    // Example: 10 and 175 degrees differ by 165, which folds to 15 degrees, over
                    // 9.
                    if (std::min(a.Ratio, b.Ratio) < 0.9f && folded > kPi / 20.0f)
                        break;
                    const cv::Point2f d = b.FrameCentre - a.FrameCentre;
                    // Spacing is measured in major axes. Example: majors 20 and 24 with centres 36
                    // px apart give 1.5, which is accepted.
                    const float spacing = Distance(d) / std::max(a.Major, b.Major);
                    if (spacing < 1.0f || spacing > 2.5f)
                        continue;

                    // Step is the offset per band index, and origin extrapolates back to band 0.
                    // Example: j = 0, k = 2, d = (60, 0) gives step (30, 0) and origin at a. With
                    // j = 2, k = 1, step is -d and origin is a minus two steps.
                    const cv::Point2f step = d * (1.0f / static_cast<float>(k - j));
                    const cv::Point2f origin = a.FrameCentre - static_cast<float>(j) * step;
                    result_.Found = true;
                    result_.Origin = origin;
                    result_.Step = step;
                    result_.OriginNormalised = cv::Point2f(origin.x / frameWidth_, origin.y / frameHeight_);
                    result_.StepNormalised = cv::Point2f(step.x / frameWidth_, step.y / frameHeight_);
                    result_.Pair = {j, k, static_cast<int>(l), static_cast<int>(m)};
                    result_.ProbeId = probeId_;
                    status_ = 0;
                    detectedProbeId_ = probeId_;
                    // The next window is centred on band 1's position.
                    trackingPosition_ = origin + step;
                    return true;
                }
            }
        }
    }
    // No pair passed the tests.
    tracking_ = false;
    Lose(1);
    return false;
}

} // namespace qel
