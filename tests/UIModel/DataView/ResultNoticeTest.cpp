// The line over a result's own view: only a scan that ended in error, named
// by the id its node holds it under.

#include "UIModel/DataView/ResultNotice.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "App/Project.hpp"
#include "SDX/App/Data/SpectralScanData.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

TEST(ResultNoticeTest, OnlyAScanThatEndedInErrorIsNamedByItsId)
{
    qel::Project project;
    auto node = std::make_shared<qel::SpectralNode>(project.GetRootNode());
    project.GetRootNode()->AddChild(node);
    auto other = std::make_shared<qel::SpectralNode>(project.GetRootNode());
    project.GetRootNode()->AddChild(other);
    const auto add = [](qel::TaskNode& owner) {
        return owner.AddEntry(std::make_shared<qel::SpectralScanData>(),
                              std::make_shared<qel::SpectralDataViewOptions>());
    };
    add(*node);
    const std::uint64_t id = add(*node);
    const std::uint64_t elsewhere = add(*other);
    const std::shared_ptr<qel::ScanDataEntry> entry = node->GetEntry(id);
    const std::shared_ptr<qel::ScanDataEntry> foreign = other->GetEntry(elsewhere);
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(foreign, nullptr);
    foreign->data->SetState(qel::ScanDataState::Failed);

    struct Case {
        qel::ScanDataState state;
        const char* expected; // {} stands for the id's line
    };
    const Case cases[] = {
        {qel::ScanDataState::None, ""},
        {qel::ScanDataState::Scanning, ""},
        {qel::ScanDataState::Complete, ""},
        {qel::ScanDataState::Failed, nullptr},
        {static_cast<qel::ScanDataState>(3), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        entry->data->SetState(c.state);
        const std::string expected = c.expected ? c.expected : "Scan #" + std::to_string(id) + " ended in error.";
        EXPECT_EQ(qel::ResultNotice(node.get(), entry.get()), expected);
    }
    // A result of another node, no node, no entry, an entry without data:
    // no id to name.
    EXPECT_EQ(qel::ResultNotice(node.get(), foreign.get()), "");
    EXPECT_EQ(qel::ResultNotice(other.get(), foreign.get()),
              "Scan #" + std::to_string(elsewhere) + " ended in error.");
    EXPECT_EQ(qel::ResultNotice(nullptr, entry.get()), "");
    EXPECT_EQ(qel::ResultNotice(node.get(), nullptr), "");
    const qel::ScanDataEntry empty;
    EXPECT_EQ(qel::ResultNotice(node.get(), &empty), "");
}

} // namespace
