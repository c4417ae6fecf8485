#pragma once

#include "SDX/Device/Scanner/LiveTracking/Camera.hpp"
#include "SDX/Device/Scanner/LiveTracking/CameraSource.hpp"

#include <common/TempDir.hpp>

#include <opencv2/imgcodecs.hpp>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A capture device for the camera's tests: frames come from PNG files that
// the tests write, the property calls are recorded, and a small /sys and /dev
// tree lists the devices. Nothing here opens a real video device.
namespace sondrake::test {

// What every fake source made for a test serves and remembers. Any thread
// may use it.
class FakeCameraFeed final {
public:
    // Serves the PNG file at the next grab (one grab per frame).
    void Push(const std::string& png)
    {
        std::lock_guard lock(mutex_);
        frames_.push_back(png);
    }
    // Keeps serving the last frame at every grab once the queue is empty.
    void SetRepeatLast(bool repeat)
    {
        std::lock_guard lock(mutex_);
        repeatLast_ = repeat;
    }
    // Serves the files' own channels (grey, colour with alpha), as a device
    // that is not converted to BGR would; BGR by default.
    void SetKeepChannels(bool keep)
    {
        std::lock_guard lock(mutex_);
        keepChannels_ = keep;
    }
    bool KeepsChannels() const
    {
        std::lock_guard lock(mutex_);
        return keepChannels_;
    }
    void SetOpenResult(bool result)
    {
        std::lock_guard lock(mutex_);
        openResult_ = result;
    }
    // The next grab throws this text (as OpenCV would with a cv::Exception).
    void ThrowAtGrab(std::string text)
    {
        std::lock_guard lock(mutex_);
        throwText_ = std::move(text);
    }
    std::vector<std::pair<int, double>> Sets() const
    {
        std::lock_guard lock(mutex_);
        return sets_;
    }
    std::vector<int> OpenedIndices() const
    {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    int Served() const
    {
        std::lock_guard lock(mutex_);
        return served_;
    }

    bool Open(int index)
    {
        std::lock_guard lock(mutex_);
        opened_.push_back(index);
        return openResult_;
    }
    void Set(int property, double value)
    {
        std::lock_guard lock(mutex_);
        sets_.emplace_back(property, value);
    }
    // The file of the next frame; empty when there is none.
    std::string Next()
    {
        std::lock_guard lock(mutex_);
        if (!throwText_.empty())
            throw std::runtime_error(std::exchange(throwText_, {}));
        if (!frames_.empty()) {
            last_ = frames_.front();
            frames_.pop_front();
        } else if (!repeatLast_) {
            return {};
        }
        if (!last_.empty())
            ++served_;
        return last_;
    }

private:
    mutable std::mutex mutex_;
    std::deque<std::string> frames_;
    std::string last_;
    std::string throwText_;
    bool repeatLast_ = false;
    bool keepChannels_ = false;
    bool openResult_ = true;
    int served_ = 0;
    std::vector<std::pair<int, double>> sets_;
    std::vector<int> opened_;
};

class FakeCameraSource final : public qel::ICameraSource {
public:
    explicit FakeCameraSource(std::shared_ptr<FakeCameraFeed> feed) : feed_(std::move(feed)) {}

    bool Open(int index) override
    {
        opened_ = feed_->Open(index);
        return opened_;
    }
    bool IsOpened() const override { return opened_; }
    bool Set(int property, double value) override
    {
        feed_->Set(property, value);
        return true;
    }
    bool Grab() override
    {
        const std::string file = feed_->Next();
        if (file.empty())
            return false;
        pending_ = cv::imread(file, feed_->KeepsChannels() ? cv::IMREAD_UNCHANGED : cv::IMREAD_COLOR);
        return !pending_.empty();
    }
    bool Retrieve(cv::Mat& frame) override
    {
        pending_.copyTo(frame);
        return !frame.empty();
    }

private:
    std::shared_ptr<FakeCameraFeed> feed_;
    cv::Mat pending_;
    bool opened_ = false;
};

// A /sys/class/video4linux and /dev tree in a temporary folder, installed as
// the cameras' environment (with sources from one feed) while it lives.
class FakeVideoDevices final {
public:
    FakeVideoDevices() : feed(std::make_shared<FakeCameraFeed>())
    {
        std::filesystem::create_directories(Sys() / "class/video4linux");
        std::filesystem::create_directories(Dev() / "v4l/by-id");
        qel::Camera::Environment environment;
        environment.Sys = Sys();
        environment.Dev = Dev();
        environment.MakeSource = [f = feed] { return std::make_unique<FakeCameraSource>(f); };
        qel::Camera::SetEnvironment(std::move(environment));
    }
    // Afterwards no camera is listed or opened at all: the test process never
    // falls back to the machine's own video devices.
    ~FakeVideoDevices()
    {
        qel::Camera::Environment none;
        none.Sys = std::filesystem::path(root_.Path()) / "gone";
        none.Dev = none.Sys;
        none.MakeSource = [] { return std::unique_ptr<qel::ICameraSource>(); };
        qel::Camera::SetEnvironment(std::move(none));
    }
    FakeVideoDevices(const FakeVideoDevices&) = delete;
    FakeVideoDevices& operator=(const FakeVideoDevices&) = delete;

    std::filesystem::path Sys() const { return std::filesystem::path(root_.Path()) / "sys"; }
    std::filesystem::path Dev() const { return std::filesystem::path(root_.Path()) / "dev"; }

    // A node videoN with its name and index files; with byId, a by-id link
    // to it. Answers the key the camera gets.
    std::string Add(int number, const std::string& name, int index = 0, const std::string& byId = {})
    {
        const std::string node = "video" + std::to_string(number);
        const auto folder = Sys() / "class/video4linux" / node;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "name") << name << "\n";
        std::ofstream(folder / "index") << index << "\n";
        std::ofstream(Dev() / node).put('\0');
        if (byId.empty())
            return (Dev() / node).string();
        const auto link = Dev() / "v4l/by-id" / byId;
        std::filesystem::create_symlink("../../" + node, link);
        return link.string();
    }

    // A file of the test's temporary folder, for frames.
    std::string File(const std::string& name) const { return root_ / name; }

    std::shared_ptr<FakeCameraFeed> feed;

private:
    TempDir root_;
};

} // namespace sondrake::test
