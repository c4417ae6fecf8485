#pragma once

#include "SDX/Device/Scanner/LiveTracking/MarkerDictionary.hpp"
#include "SDX/Device/Scanner/LiveTracking/ProbeTracker.hpp"

#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// Pictures of the probe as the camera sees it, drawn by the tests: a marker
// (drawn from a dictionary, then inverted, as the probes carry it) and the
// three colour bands as ellipses along its axis, or a red disc.
namespace sondrake::test {

// A 4 x 4 code of the tests' own for marker 15: far (5 bits or more, in every
// rotation) from every marker of AprilTag 16h5, the library's marker 15
// included, so that neither can pass for the other.
inline qel::ProbeMarkerCode TestMarkerCode()
{
    static const qel::ProbeMarkerCode code = [] {
        const auto library = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_APRILTAG_16h5);
        for (int pattern = 1; pattern < (1 << 16); ++pattern) {
            cv::Mat bits(4, 4, CV_8UC1);
            for (int i = 0; i < 16; ++i)
                bits.at<std::uint8_t>(i / 4, i % 4) = static_cast<std::uint8_t>((pattern >> i) & 1);
            bool far = true;
            for (int id = 0; id < library->bytesList.rows && far; ++id)
                far = library->getDistanceToId(bits, id, true) >= 5;
            // Its own rotations differ, so that the marker has one orientation.
            cv::Mat turned;
            cv::rotate(bits, turned, cv::ROTATE_90_CLOCKWISE);
            if (!far || cv::norm(bits, turned, cv::NORM_L1) < 4)
                continue;
            const cv::Mat bytes = cv::aruco::Dictionary::getByteListFromBits(bits);
            qel::ProbeMarkerCode result{};
            std::copy(bytes.ptr(), bytes.ptr() + result.size(), result.begin());
            return result;
        }
        return qel::ProbeMarkerCode{};
    }();
    return code;
}

inline std::string Hex(const qel::ProbeMarkerCode& code)
{
    std::string text;
    for (const auto byte : code) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

// BGR colours of the bands: band 0 red (the fixed range), band 1 green,
// band 2 yellow (both learnt at calibration).
inline const std::array<cv::Scalar, 3> kBandColours = {cv::Scalar(0, 0, 255), cv::Scalar(0, 255, 0),
                                                       cv::Scalar(0, 255, 255)};

struct ProbeScene {
    cv::Size Size{800, 600};
    cv::Point2f MarkerCentre{80.0f, 300.0f};
    int MarkerSide = 60; // with its one-cell border
    bool Marker = true;
    int MarkerId = qel::kProbeMarkerId;
    // The dictionary the marker is drawn from: the tests' code or, when
    // empty, the library's own.
    std::optional<qel::ProbeMarkerCode> Code = TestMarkerCode();
    std::array<bool, 3> Bands{true, true, true};
    // Marker widths from the marker centre: where probes of ids 10 and up
    // carry their bands.
    std::array<float, 3> Distances = qel::SampleDistances(qel::kProbeMarkerId);
    cv::Size Axes{22, 18}; // half axes of the band ellipses
    // Extra green discs (radius 10 px) in the tracking window.
    int Clutter = 0;

    cv::Point2f BandCentre(int band) const
    {
        return MarkerCentre + cv::Point2f(Distances[static_cast<std::size_t>(band)] * static_cast<float>(MarkerSide), 0.0f);
    }
};

inline cv::Mat Draw(const ProbeScene& scene)
{
    cv::Mat frame(scene.Size, CV_8UC3, cv::Scalar::all(128));
    if (scene.Marker) {
        const auto dictionary = qel::MakeMarkerDictionary(scene.Code);
        cv::Mat marker;
        cv::aruco::drawMarker(dictionary, scene.MarkerId, scene.MarkerSide, marker, 1);
        // A white quiet zone of one cell, then the whole inverted: the probe
        // shows a white-bordered marker on a black ground.
        const int quiet = scene.MarkerSide / 6;
        cv::Mat block;
        cv::copyMakeBorder(marker, block, quiet, quiet, quiet, quiet, cv::BORDER_CONSTANT, cv::Scalar(255));
        cv::bitwise_not(block, block);
        cv::Mat colour;
        cv::cvtColor(block, colour, cv::COLOR_GRAY2BGR);
        const cv::Point topLeft(static_cast<int>(scene.MarkerCentre.x) - colour.cols / 2,
                                static_cast<int>(scene.MarkerCentre.y) - colour.rows / 2);
        colour.copyTo(frame(cv::Rect(topLeft, colour.size())));
    }
    for (int band = 0; band < 3; ++band)
        if (scene.Bands[static_cast<std::size_t>(band)])
            cv::ellipse(frame, scene.BandCentre(band), scene.Axes, 0.0, 0.0, 360.0,
                        kBandColours[static_cast<std::size_t>(band)], cv::FILLED);
    // Rows above and below the bands, inside the window around band 1.
    const cv::Point2f middle = scene.BandCentre(1);
    for (int i = 0; i < scene.Clutter; ++i) {
        const int row = i / 12;
        const float y = middle.y + (row < 2 ? -150.0f + 30.0f * static_cast<float>(row) : 90.0f + 30.0f * static_cast<float>(row - 2));
        const float x = middle.x - 170.0f + 30.0f * static_cast<float>(i % 12);
        cv::circle(frame, cv::Point(static_cast<int>(x), static_cast<int>(y)), 10, kBandColours[1], cv::FILLED);
    }
    return frame;
}

inline cv::Mat RedDisc(cv::Size size, cv::Point centre, int radius)
{
    cv::Mat frame(size, CV_8UC3, cv::Scalar::all(128));
    cv::circle(frame, centre, radius, cv::Scalar(0, 0, 255), cv::FILLED);
    return frame;
}

} // namespace sondrake::test
