#pragma once

// What the data view tests share: a frame holding a scan view window over a
// project of their own, application services with two compensation tables,
// a scripted project panel, sweeps and bounded waits.
#include "GUI/DataView/ScanViewWindow.hpp"

#include "App/IProjectPanel.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/TaskNode.hpp"
#include "App/Project.hpp"
#include "SDX/App/Data/SpectralScanData.hpp"
#include "SDX/App/Data/CorFile.hpp"
#include "SDX/App/Data/ScanDataFixtures.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "common/TempDir.hpp"
#include "common/WxTestEnvironment.hpp"

#include <gtest/gtest.h>
#include <wx/frame.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sondrake::test {

// A project panel that writes down what it was asked, in order.
class FakeProjectPanel final : public qel::IProjectPanel {
public:
    std::uintptr_t AppendNodeItem(std::uintptr_t parent, const std::shared_ptr<qel::Node>& node) override
    {
        calls.push_back("append " + std::to_string(parent) + " " + node->GetName());
        appended.push_back(node);
        return ++lastItem;
    }
    void SelectTreeItem(std::uintptr_t item) override { calls.push_back("select " + std::to_string(item)); }
    void RunNode(const std::shared_ptr<qel::Node>& node, bool continuous) override
    {
        calls.push_back("run " + node->GetName() + (continuous ? " continuous" : " once"));
    }
    void SelectFirstScanRow() override
    {
        calls.push_back("row 0");
        if (onFirstRow)
            onFirstRow();
    }
    void ExpandTreeItem(std::uintptr_t item) override { calls.push_back("expand " + std::to_string(item)); }

    std::vector<std::string> calls;
    std::vector<std::shared_ptr<qel::Node>> appended;
    std::uintptr_t lastItem = 100;
    std::function<void()> onFirstRow;
};

class DataViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        qel::fs::MakeDirectory(working / "calibration");
        qel::fs::WriteFile(working / "calibration/Ramp.cor",
                           CorFile(1, 1, 2).Record(100e6, {0.0f}).Record(200e6, {20.0f}).Bytes());
        qel::fs::WriteFile(working / "calibration/probe A.cor",
                           CorFile(1, 1, 2).Record(100e6, {1.0f}).Record(200e6, {3.0f}).Bytes());
        services.LoadCompensationTables(working.Path());

        source = std::make_shared<qel::SpectralNode>(project.GetRootNode());
        source->SetName("source");
        source->SetTreeItem(7);
        project.GetRootNode()->AddChild(source);
        project.SetOwner(&panel);

        frame = new wxFrame(nullptr, wxID_ANY, "data views", wxDefaultPosition, wxSize(1000, 700));
        window = new qel::ScanViewWindow(frame, nullptr, services);
        window->SetNode(source);
        frame->Show();
        // Laid out at its size once on the screen (later than Show under a
        // window manager): the frame gives its only child its client area.
        ASSERT_TRUE(sondrake::test::PumpUntil([&] {
            return sondrake::test::IsOnScreen(*frame) && window->GetSize() == frame->GetClientSize() &&
                   window->GetSize().GetHeight() > 1;
        }));
        PumpEvents();
    }
    void TearDown() override
    {
        if (frame)
            DestroyTopLevel(frame);
        project.SetOwner(nullptr);
    }

    // A spectral entry of the source node: one sweep, 'count' points from
    // 'start' in steps of 'step' (Hz) with the levels level(i), and the
    // strongest 'peaks' marked.
    std::uint64_t AddSpectrum(double start, double step, std::size_t count, const std::function<float(std::size_t)>& level,
                              int peaks = 0, std::shared_ptr<qel::DataViewOptions> options = {})
    {
        auto data = std::make_shared<qel::SpectralScanData>();
        qel::FullScanMeasurement sweep;
        sweep.StartFrequency = start;
        sweep.FrequencyStep = step;
        for (std::size_t i = 0; i < count; ++i)
            sweep.Amplitudes.emplace_back(level(i));
        sweep.PointCount = count;
        sweep.UpdateMinMax();
        data->AddMeasurement(sweep, qel::RepeatingBehavior::Overwrite);
        if (peaks > 0)
            data->FindPeaks(peaks);
        if (!options)
            options = std::make_shared<qel::SpectralDataViewOptions>();
        return source->AddEntry(data, options);
    }

    TempDir working;
    qel::ApplicationServices services;
    qel::Project project;
    FakeProjectPanel panel;
    std::shared_ptr<qel::SpectralNode> source;
    wxFrame* frame = nullptr;
    qel::ScanViewWindow* window = nullptr;
};

} // namespace sondrake::test
