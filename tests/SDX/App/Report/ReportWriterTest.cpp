#include "SDX/App/Report/ReportWriter.hpp"

#include "RecordingServer.hpp"
#include "SDX/Image/Image.hpp"
#include "SDX/System/Clipboard.hpp"

#include <gtest/gtest.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using qel::Clipboard;
using qel::IReportView;
using qel::ReportItem;
using qel::ReportWriter;
using qel::WordAutomation;
using sondrake::test::RecordingWorld;

// A view that puts a picture on the clipboard for each index below its count,
// or fails (placing nothing) for every index when broken.
class FakeView final : public IReportView {
public:
    FakeView(Kind kind, int pictures, std::vector<std::string>& log, bool broken = false)
        : kind_(kind)
        , pictures_(pictures)
        , broken_(broken)
        , log_(log)
    {
    }
    Kind GetKind() const override { return kind_; }
    void WaitForData() override { log_.push_back("wait"); }
    bool CopyImageToClipboard(int index, int width, int height) override
    {
        log_.push_back(fmt::format("copy {} {}x{}", index, width, height));
        if (broken_ || index >= pictures_)
            return false;
        Clipboard::SetImage(qel::Image(4, 2, 3, qel::PixelFormat::U8));
        return true;
    }

private:
    Kind kind_;
    int pictures_;
    bool broken_;
    std::vector<std::string>& log_;
};

class FakePictures final : public qel::IReportPictureSource {
public:
    void ShowItem(const ReportItem& item) override { log.push_back(fmt::format("show #{}", item.id)); }
    std::vector<IReportView*> GetViews() override
    {
        std::vector<IReportView*> out;
        for (auto& view : views)
            out.push_back(view.get());
        return out;
    }

    std::vector<std::string> log;
    std::vector<std::unique_ptr<FakeView>> views;
};

class ReportWriterTest : public ::testing::Test {
protected:
    void SetUp() override { Clipboard::ClearLastImage(); }
    void TearDown() override { Clipboard::ClearLastImage(); }

    // The calls that reached the server, without the selection path's reads.
    std::vector<std::string> FinalCalls() const
    {
        std::vector<std::string> calls;
        for (const std::string& call : world.journal->calls)
            if (!call.ends_with(".Application 2") && !call.ends_with(".Selection 2") && !call.ends_with(".Font 2"))
                calls.push_back(call);
        return calls;
    }

    // Everything typed, in order, as one text.
    std::string Typed() const
    {
        std::string text;
        for (const std::string& call : world.journal->calls)
            if (const auto at = call.find(".TypeText 1 '"); at != std::string::npos)
                text += call.substr(at + 13, call.size() - at - 14);
        return text;
    }

    static ReportItem Scan(std::uint64_t id, const void* node, std::string name)
    {
        ReportItem item;
        item.id = id;
        item.node = node;
        item.nodeName = std::move(name);
        item.nodeType = "Scan";
        item.nodeDescription = "about " + item.nodeName;
        item.description = "seen";
        return item;
    }

    RecordingWorld world;
    FakePictures pictures;
    WordAutomation word;
};

std::string Local(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return fmt::format("{:%F %T}", local);
}

TEST_F(ReportWriterTest, HeaderIsTwoToneTitleDateFieldsAndDevicesOfAFirstScan)
{
    struct Case {
        const char* name;
        bool comparisonFirst;
        std::string scanner;
        std::string analyzer;
        std::string devices;
    };
    const Case cases[] = {
        {"both", false, "Arm", "Spec", "\nScanner: Arm - Maker (S1)\nAnalyzer: Spec - Maker (S1)"},
        {"analyzer only", false, "", "Spec", "\nAnalyzer: Spec - Maker (S1)"},
        {"comparison first", true, "Arm", "Spec", ""},
    };
    const auto now = std::chrono::system_clock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world.journal->calls.clear();
        ReportItem item = Scan(1, &c, "A");
        item.kind = c.comparisonFirst ? ReportItem::Kind::Comparison : ReportItem::Kind::Scan;
        item.scanner = {"Maker", c.scanner, "S1"};
        item.analyzer = {"Maker", c.analyzer, "S1"};
        WordAutomation client;
        ReportWriter writer(client, pictures, {item}, std::chrono::milliseconds(0));
        writer.Begin("2.5.1", now);
        EXPECT_EQ(Typed(), "Sondrake Report\nTemplate generated on " + Local(now) +
                               "\nCompany: -\nReporter: -\nVersion: 2.5.1" + c.devices);
        const std::vector<std::string> calls = FinalCalls();
        ASSERT_GE(calls.size(), 12u);
        const std::vector<std::string> start(calls.begin(), calls.begin() + 12);
        EXPECT_EQ(start, (std::vector<std::string>{
                             "app.Documents 2", "documents.Add 1", "app.Visible 4 1 (put)",
                             "font.Name 4 'Arial' (put)", "font.Bold 4 1 (put)", "font.Size 4 24 (put)",
                             "font.Color 4 32767 (put)", "selection.TypeText 1 'So'",
                             "font.Color 4 5000268 (put)", "selection.TypeText 1 'ndrake'",
                             "font.Color 4 0 (put)", "selection.TypeText 1 ' Report\n'"}));
        EXPECT_NE(std::find(calls.begin(), calls.end(), "font.Color 4 13421772 (put)"), calls.end());
        EXPECT_EQ(calls.back(), "selection.InsertBreak 1 7");
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "selection.InsertBreak 1 7"), 1);
    }
}

TEST_F(ReportWriterTest, WithoutADocumentNothingIsTyped)
{
    const sondrake::test::ServerRegistration missing(u"Word.Application", nullptr);
    WordAutomation client;
    ReportWriter writer(client, pictures, {}, std::chrono::milliseconds(0));
    EXPECT_THROW(writer.Begin("1", std::chrono::system_clock::now()), std::runtime_error);
    EXPECT_TRUE(world.journal->calls.empty());
}

TEST_F(ReportWriterTest, NoItemsGiveTheHeaderAndOneBreak)
{
    ReportWriter writer(word, pictures, {}, std::chrono::milliseconds(0));
    writer.Begin("1", std::chrono::system_clock::now());
    const std::size_t headerCalls = world.journal->calls.size();
    EXPECT_FALSE(writer.WriteNext());
    EXPECT_EQ(world.journal->calls.size(), headerCalls);
    EXPECT_EQ(writer.GetProgressLabel(), "0%");
    const std::vector<std::string> calls = FinalCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "selection.InsertBreak 1 7"), 1);
}

TEST_F(ReportWriterTest, ItemsGetOneHeadingPerNodeProgressAndNotes)
{
    const int a = 0, b = 0, c = 0;
    std::vector<ReportItem> items = {Scan(4, &a, "A"), Scan(5, &a, "A"), Scan(6, &b, "B"), Scan(9, &c, "C")};
    items[1].description = "";
    ReportWriter writer(word, pictures, items, std::chrono::milliseconds(0));
    writer.Begin("1", std::chrono::system_clock::now());
    world.journal->calls.clear();
    std::vector<std::string> labels;
    while (writer.WriteNext())
        labels.push_back(writer.GetProgressLabel());
    EXPECT_EQ(labels, (std::vector<std::string>{"25% ( 1 / 4 )", "50% ( 2 / 4 )", "75% ( 3 / 4 )", "100% ( 4 / 4 )"}));
    const std::string typed = Typed();
    std::vector<std::string> headings;
    for (std::size_t at = typed.find("Node: "); at != std::string::npos; at = typed.find("Node: ", at + 1))
        headings.push_back(typed.substr(at + 6, 1));
    EXPECT_EQ(headings, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_NE(typed.find("Node: A\nType: Scan\nDescription:\nabout A\n\nScan ID: #4\nDate/Time: "), std::string::npos);
    // The empty description gives notes directly followed by the line end.
    EXPECT_NE(typed.find("Scan ID: #5\nDate/Time: " + Local({}) + "\n\n\nNotes: \n"), std::string::npos) << typed;
    EXPECT_NE(typed.find("\nNotes: seen\n"), std::string::npos);
    const std::vector<std::string> calls = FinalCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "selection.InsertBreak 1 7"), 4);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "font.Color 4 8323072 (put)"), 3); // navy headings
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "font.Bold 4 1 (put)"), 0);
}

TEST_F(ReportWriterTest, PicturesArePastedPerViewAndAFailedCopyPastesNothing)
{
    std::vector<std::string> views;
    pictures.views.push_back(std::make_unique<FakeView>(IReportView::Kind::Spectral, 1, views));
    pictures.views.push_back(std::make_unique<FakeView>(IReportView::Kind::Other, 1, views));
    pictures.views.push_back(std::make_unique<FakeView>(IReportView::Kind::Spatial, 1, views, true));
    pictures.views.push_back(std::make_unique<FakeView>(IReportView::Kind::Comparison, 3, views));
    const int node = 0;
    ReportItem comparison = Scan(8, &node, "N");
    comparison.kind = ReportItem::Kind::Comparison;
    ReportWriter writer(word, pictures, {Scan(7, &node, "N"), comparison}, std::chrono::milliseconds(0));
    writer.Begin("1", std::chrono::system_clock::now());

    world.journal->calls.clear();
    ASSERT_TRUE(writer.WriteNext());
    // The scan: the spectral picture at 1200 x 300, then the broken spatial
    // copy at 1200 x 600 whose paste finds the clipboard cleared.
    EXPECT_EQ(views, (std::vector<std::string>{"wait", "copy 0 1200x300", "wait", "copy 0 1200x600"}));
    std::vector<std::string> calls = FinalCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "selection.Paste 1"), 2);
    EXPECT_EQ(Clipboard::GetLastImage(), nullptr);

    views.clear();
    world.journal->calls.clear();
    ASSERT_TRUE(writer.WriteNext());
    // The comparison: pictures 0, 1, 2 pasted, 3 refused.
    EXPECT_EQ(views, (std::vector<std::string>{"wait", "copy 0 1200x600", "wait", "copy 1 1200x600", "wait",
                                               "copy 2 1200x600", "wait", "copy 3 1200x600"}));
    calls = FinalCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "selection.Paste 1"), 3);
    EXPECT_NE(Typed().find("Comparison ID: #8\n\n\nNotes: -\n"), std::string::npos) << Typed();
    EXPECT_EQ(pictures.log, (std::vector<std::string>{"show #7", "show #8"}));
    EXPECT_FALSE(writer.WriteNext());
}

// A scan that ended in error, and a comparison with such scans, say so in
// one red line each under their ids (the red of the project page's list),
// before their pictures; a finished scan's page is as before.
TEST_F(ReportWriterTest, ScansThatEndedInErrorAreNamedInRedOnTheirPageAndOnComparisons)
{
    std::vector<std::string> views;
    pictures.views.push_back(std::make_unique<FakeView>(IReportView::Kind::Spectral, 1, views));
    pictures.views.push_back(std::make_unique<FakeView>(IReportView::Kind::Comparison, 1, views));
    const int node = 0;
    ReportItem failed = Scan(7, &node, "N");
    failed.endedInError = {7};
    ReportItem comparison = Scan(8, &node, "N");
    comparison.kind = ReportItem::Kind::Comparison;
    comparison.endedInError = {5, 7};
    const ReportItem finished = Scan(9, &node, "N");
    ReportWriter writer(word, pictures, {failed, comparison, finished}, std::chrono::milliseconds(0));
    writer.Begin("1", std::chrono::system_clock::now());

    const auto lineCalls = [&](std::string_view id) {
        const std::vector<std::string> calls = FinalCalls();
        const std::string line = fmt::format("selection.TypeText 1 'Scan #{} ended in error.\n'", id);
        const auto at = std::find(calls.begin(), calls.end(), line);
        if (at == calls.end() || at == calls.begin() || at + 1 == calls.end())
            return std::vector<std::string>{};
        return std::vector<std::string>(at - 1, at + 2);
    };

    world.journal->calls.clear();
    ASSERT_TRUE(writer.WriteNext());
    EXPECT_NE(Typed().find("Scan ID: #7\nDate/Time: " + Local({}) + "\nScan #7 ended in error.\n\n\nNotes: seen\n"),
              std::string::npos)
        << Typed();
    EXPECT_EQ(lineCalls("7"), (std::vector<std::string>{"font.Color 4 200 (put)",
                                                         "selection.TypeText 1 'Scan #7 ended in error.\n'",
                                                         "font.Color 4 0 (put)"}));
    std::vector<std::string> calls = FinalCalls();
    // The line comes before the picture.
    const auto line = std::find(calls.begin(), calls.end(), "selection.TypeText 1 'Scan #7 ended in error.\n'");
    EXPECT_LT(line, std::find(calls.begin(), calls.end(), "selection.Paste 1"));

    world.journal->calls.clear();
    ASSERT_TRUE(writer.WriteNext());
    EXPECT_NE(Typed().find("Comparison ID: #8\nScan #5 ended in error.\nScan #7 ended in error.\n\n\nNotes: -\n"),
              std::string::npos)
        << Typed();
    calls = FinalCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "font.Color 4 200 (put)"), 1);

    world.journal->calls.clear();
    ASSERT_TRUE(writer.WriteNext());
    EXPECT_EQ(Typed().find("ended in error"), std::string::npos) << Typed();
    EXPECT_NE(Typed().find("Scan ID: #9\nDate/Time: " + Local({}) + "\n\n\nNotes: seen\n"), std::string::npos)
        << Typed();
    calls = FinalCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "font.Color 4 200 (put)"), 0);
}

} // namespace
