#pragma once

#include <opencv2/core/mat.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// Where a camera's frames come from. The camera drives it from its capture
// thread only; production captures through OpenCV's V4L2 back end, tests
// serve frames from files and record what is set.
class ICameraSource {
public:
    virtual ~ICameraSource() = default;

    // Opens the device /dev/video<index>; true when it is open.
    virtual bool Open(int index) = 0;
    virtual bool IsOpened() const = 0;
    // An OpenCV capture property (cv::CAP_PROP_*) with the value the
    // device is to get (see V4L2PropertyValue); true when it was accepted.
    virtual bool Set(int property, double value) = 0;
    virtual bool Grab() = 0;
    // The grabbed frame, BGR with 8 bits per channel.
    virtual bool Retrieve(cv::Mat& frame) = 0;

protected:
    ICameraSource() = default;
    ICameraSource(const ICameraSource&) = default;
    ICameraSource& operator=(const ICameraSource&) = default;
};

// cv::VideoCapture(index, cv::CAP_V4L2).
std::unique_ptr<ICameraSource> MakeV4L2CameraSource();

// The value V4L2 expects for a property given in the camera's own terms:
// automatic exposure 0.25 (the "manual" of other back ends) becomes 1, the
// V4L2 manual mode; an exposure e (a power of two of seconds) becomes
// round(2^e x 10000), the exposure time in 100 us units, at least 1. Other
// properties keep their value.
double V4L2PropertyValue(int property, double value);

// One capture device as listed.
struct VideoDevice {
    std::string Name; // the driver's name, such as "HD USB Camera: HD USB Camera"
    std::string Key;  // the /dev/v4l/by-id link of the node, else "/dev/videoN"
    int Index = 0;    // N
};

// The capture nodes (those whose "index" is 0) under
// <sys>/class/video4linux/video*, by device number. A node without a name
// file is left out; a folder that cannot be read gives no devices.
std::vector<VideoDevice> ListVideoDevices(const std::filesystem::path& sys, const std::filesystem::path& dev);

// The name up to its first ": " (V4L2 names repeat the model after it).
std::string_view CameraModelName(std::string_view name) noexcept;

} // namespace qel
