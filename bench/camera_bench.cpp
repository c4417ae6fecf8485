// What the probe detector costs per full-HD frame while it tracks the probe
// (bilateral filter of the frame, colour masks and ellipse fits in the
// window, pair search), as a ratio against a baseline timed in the same loop:
// a plain BGR to HSV conversion of the same frame and one inRange. The
// frames per second the detector can keep up with are reported as "fps".
#include "SDX/Device/Scanner/LiveTracking/ProbeTracker.hpp"

#include <fakes/ProbeFrames.hpp>

#include "BenchSupport.hpp"

#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

void BM_TrackingFrameAgainstHsvThreshold(benchmark::State& state)
{
    sondrake::test::ProbeScene scene;
    scene.Size = cv::Size(1920, 1080);
    scene.MarkerCentre = cv::Point2f(700.0f, 540.0f);
    const cv::Mat frame = sondrake::test::Draw(scene);

    qel::ProbeTracker tracker{qel::MarkerDetector(sondrake::test::TestMarkerCode())};
    if (!tracker.Process(frame, false, false)) {
        state.SkipWithError("the probe was not found in the benchmark's frame");
        return;
    }
    std::chrono::nanoseconds tracking{0};
    std::chrono::nanoseconds baseline{0};
    cv::Mat hsv;
    cv::Mat mask;
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool found = tracker.Process(frame, false, false);
        const auto middle = Clock::now();
        cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
        cv::inRange(hsv, cv::Scalar(50, 100, 100), cv::Scalar(70, 255, 255), mask);
        const auto end = Clock::now();
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(mask.data);
        tracking += middle - start;
        baseline += end - middle;
        if (!found) {
            state.SkipWithError("the tracker lost the probe");
            return;
        }
    }
    sondrake::bench::ReportRatio(state, "tracking_ns", tracking, "hsv_threshold_ns", baseline);
    if (tracking.count() > 0)
        state.counters["fps"] =
            static_cast<double>(state.iterations()) / std::chrono::duration<double>(tracking).count();
}
BENCHMARK(BM_TrackingFrameAgainstHsvThreshold)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
