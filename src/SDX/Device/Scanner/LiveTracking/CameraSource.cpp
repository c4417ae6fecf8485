/*
 * Supplies the V4L2 capture source, converts property values into V4L2 units and lists capture
 * devices from sysfs and /dev. ListVideoDevices walks class/video4linux and keeps the nodes that
 * have index 0 (or no index file) and a name. It keys each one by its by-id link, falling back to
 * the device path, and sorts them by node number.
 */
#include "SDX/Device/Scanner/LiveTracking/CameraSource.hpp"

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <system_error>

namespace qel {

namespace {

// Forwards every call unchanged to one cv::VideoCapture.
class V4L2CameraSource final : public ICameraSource {
public:
    bool Open(int index) override { return capture_.open(index, cv::CAP_V4L2); }
    bool IsOpened() const override { return capture_.isOpened(); }
    bool Set(int property, double value) override { return capture_.set(property, value); }
    bool Grab() override { return capture_.grab(); }
    bool Retrieve(cv::Mat& frame) override { return capture_.retrieve(frame); }

private:
    cv::VideoCapture capture_;
};

std::string ReadLine(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    // getline already drops the newline; trailing carriage returns and spaces go too, while
    // leading spaces stay.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// N of "videoN"; -1 for any other name.
int NodeNumber(std::string_view name)
{
    constexpr std::string_view kPrefix = "video";
    // "video" alone gives -1, as does any name with another prefix.
    if (!name.starts_with(kPrefix) || name.size() == kPrefix.size())
        return -1;
    int number = -1;
    const char* end = name.data() + name.size();
    const auto [stop, error] = std::from_chars(name.data() + kPrefix.size(), end, number);
    // The digits must run to the end: "video12" gives 12, while "video1a" (stop short of end) and
    // "videox" (parse error) give -1.
    return error == std::errc() && stop == end ? number : -1;
}

// The by-id link that leads to node, else empty.
std::string FindByIdLink(const std::filesystem::path& byId, const std::filesystem::path& node)
{
    std::error_code ec;
    std::vector<std::filesystem::path> links;
    // The error-code overloads make an unreadable or missing folder yield no links instead of
    // throwing; iteration stops at the first error.
    for (std::filesystem::directory_iterator it(byId, ec), end; !ec && it != end; it.increment(ec))
        links.push_back(it->path());
    // Sorting makes the chosen link the same on every call when several links lead to one node.
    std::sort(links.begin(), links.end());
    for (const auto& link : links) {
        std::error_code same;
        // A comparison that fails, such as on a dangling link, counts as no match.
        if (std::filesystem::equivalent(link, node, same) && !same)
            return link.string();
    }
    return {};
}

} // namespace

std::unique_ptr<ICameraSource> MakeV4L2CameraSource()
{
    return std::make_unique<V4L2CameraSource>();
}

double V4L2PropertyValue(int property, double value)
{
    // Exact comparison: only 0.25 itself is mapped to 1.
    if (property == cv::CAP_PROP_AUTO_EXPOSURE && value == 0.25)
        return 1.0;
    if (property == cv::CAP_PROP_EXPOSURE) {
        // For example, exposure -7 gives 2^-7 x 10000 = 78.125, rounded to 78.
        const double units = std::round(std::exp2(value) * 10000.0);
        // NaN and huge exponents become the longest time V4L2 can carry.
        if (!(units <= 2147483647.0))
            return 2147483647.0;
        // Very short exposures round to 0 and are raised to 1; for example, -20 gives about
        // 0.0095.
        return std::max(units, 1.0);
    }
    return value;
}

std::vector<VideoDevice> ListVideoDevices(const std::filesystem::path& sys, const std::filesystem::path& dev)
{
    std::vector<VideoDevice> devices;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(sys / "class/video4linux", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string node = it->path().filename().string();
        const int number = NodeNumber(node);
        if (number < 0)
            continue;
        // Metadata nodes of the same camera carry index 1 and up.
        const std::string index = ReadLine(it->path() / "index");
        // A node with no readable index file is kept as a capture node.
        if (!index.empty() && index != "0")
            continue;
        std::string name = ReadLine(it->path() / "name");
        if (name.empty())
            continue;
        std::string key = FindByIdLink(dev / "v4l/by-id", dev / node);
        // Without a matching by-id link, the key is the /dev node path itself.
        if (key.empty())
            key = (dev / node).string();
        devices.push_back({std::move(name), std::move(key), number});
    }
    // Directory order is unspecified, so the devices are sorted by node number.
    std::sort(devices.begin(), devices.end(),
              [](const VideoDevice& a, const VideoDevice& b) { return a.Index < b.Index; });
    return devices;
}

std::string_view CameraModelName(std::string_view name) noexcept
{
    // With no ": " the find returns npos and the whole name is kept; "HD USB Camera: HD USB
    // Camera" gives "HD USB Camera".
    return name.substr(0, name.find(": "));
}

} // namespace qel
