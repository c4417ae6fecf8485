/*
 * Builds the marker detector the probe tracker uses. A probe code is read as text from the data
 * folder and parsed into eight bytes, which are written over marker 15 of a private copy of
 * OpenCV's AprilTag 16h5 dictionary. MarkerDetector holds that dictionary, default detector
 * parameters and whether a code was given. Detect runs OpenCV's detectMarkers and filters its
 * output into DetectedMarker values. Without a code the dictionary keeps the library's marker 15,
 * and Detect drops every detection of it.
 */
#include "SDX/Device/Scanner/LiveTracking/MarkerDictionary.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"

#include <cstring>
#include <fstream>
#include <string>

namespace qel {

namespace {

constexpr std::string_view kCodeFile = "probe_marker";
// The file holds 16 digits and perhaps a line end; anything much longer is
// not a code and is not read whole.
constexpr std::size_t kReadLimit = 64;

// Gives the value of one hexadecimal digit in either case, or -1 for any other character; the
// parser treats -1 as a failed parse.
int HexValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<ProbeMarkerCode> ParseProbeMarkerCode(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Only these four characters are trimmed, and only from the ends; white space between the
    // digits changes the length or takes a digit's place, so such text is rejected.
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    if (text.size() != 16)
        return std::nullopt;
    ProbeMarkerCode code{};
    // Digit pairs fill the bytes in order, high digit first: text starting "1f" gives code[0] = 1
    // * 16 + 15 = 31.
    for (std::size_t i = 0; i < code.size(); ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        code[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return code;
}

std::optional<ProbeMarkerCode> LoadProbeMarkerCode()
{
    std::ifstream in(std::string(fs::GetDataDirectory()) + "/" + std::string(kCodeFile), std::ios::binary);
    if (!in) {
        LogWarning("Probe marker code not set: marker 15 cannot be used.");
        return std::nullopt;
    }
    // At most kReadLimit bytes are read, and gcount shrinks the buffer to what actually arrived,
    // so a short file leaves no trailing zero characters for the parser to reject.
    std::string text(kReadLimit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    auto code = ParseProbeMarkerCode(text);
    if (!code)
        LogWarning("Probe marker code is not 16 hexadecimal digits: marker 15 cannot be used.");
    return code;
}

cv::Ptr<cv::aruco::Dictionary> MakeMarkerDictionary(const std::optional<ProbeMarkerCode>& code)
{
    const cv::Ptr<cv::aruco::Dictionary> predefined = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_APRILTAG_16h5);
    // The byte list is cloned so that overwriting marker 15 changes only this dictionary and not
    // the library's predefined one.
    auto dictionary = cv::makePtr<cv::aruco::Dictionary>(predefined->bytesList.clone(), predefined->markerSize,
                                                         predefined->maxCorrectionBits);
    cv::Mat& bytes = dictionary->bytesList;
    // Two bytes a rotation, four rotations a marker.
    if (bytes.rows <= kProbeMarkerId || bytes.cols * bytes.channels() != 8 || bytes.depth() != CV_8U ||
        !bytes.isContinuous())
        throw Error("The probe marker dictionary has an unexpected layout");
    // Row kProbeMarkerId holds marker 15's eight bytes; the layout check above ensures that the
    // row exists and is exactly that long.
    if (code)
        std::memcpy(bytes.ptr(kProbeMarkerId), code->data(), code->size());
    return dictionary;
}

MarkerDetector::MarkerDetector(std::optional<ProbeMarkerCode> code)
    : dictionary_(MakeMarkerDictionary(code))
    , parameters_(cv::aruco::DetectorParameters::create())
    , hasCode_(code.has_value())
{
}

std::vector<DetectedMarker> MarkerDetector::Detect(const cv::Mat& image) const
{
    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<int> ids;
    cv::aruco::detectMarkers(image, dictionary_, corners, ids, parameters_);
    std::vector<DetectedMarker> markers;
    // Bounding by both sizes keeps a length mismatch from indexing past either vector.
    for (std::size_t i = 0; i < ids.size() && i < corners.size(); ++i) {
        // Without a code, marker 15 is the library's own, so its detections are dropped; a marker
        // without exactly four corners could not fill Corners.
        if ((ids[i] == kProbeMarkerId && !hasCode_) || corners[i].size() != 4)
            continue;
        DetectedMarker marker;
        marker.Id = ids[i];
        std::copy(corners[i].begin(), corners[i].end(), marker.Corners.begin());
        markers.push_back(marker);
    }
    return markers;
}

} // namespace qel
