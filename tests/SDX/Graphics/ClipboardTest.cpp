#include "SDX/Base/Error.hpp"
#include "SDX/System/Clipboard.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

using qel::Clipboard;
using qel::Image;
using qel::PixelFormat;

class RecordingSink final : public qel::IClipboardSink {
public:
    void SetImage(const Image& image) override
    {
        if (failure == 1)
            throw qel::Error("clipboard is busy");
        if (failure == 2)
            throw std::runtime_error("display gone");
        received.push_back(image);
        handed.push_back(&image);
    }
    std::vector<Image> received;
    std::vector<const Image*> handed; // the images as the sink was given them
    int failure = 0;
};

class ClipboardTest : public ::testing::Test {
protected:
    void TearDown() override { Clipboard::SetSink(nullptr); }
};

Image Red2x1()
{
    Image image(2, 1, 3, PixelFormat::U8);
    const std::uint8_t pixels[] = {255, 0, 0, 10, 20, 30};
    std::memcpy(image.GetData(), pixels, sizeof pixels);
    return image;
}

TEST_F(ClipboardTest, PictureReachesTheSinkAndTheKeptCopy)
{
    auto sink = std::make_shared<RecordingSink>();
    Clipboard::SetSink(sink);
    Image image = Red2x1();
    Clipboard::SetImage(image);
    image.Fill(0.0f); // the kept copy is the clipboard's own

    ASSERT_EQ(sink->received.size(), 1u);
    EXPECT_EQ(sink->received[0].GetSize(), (qel::Vector<int, 2>{{2, 1}}));
    EXPECT_EQ(sink->received[0].GetData()[0], 255);
    const auto last = Clipboard::GetLastImage();
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(last->GetByteSize(), 6u);
    EXPECT_EQ(last->GetData()[0], 255);
    EXPECT_EQ(last->GetData()[5], 30);

    // Without a sink only the copy changes.
    Clipboard::SetSink(nullptr);
    Image grey(1, 1, 1, PixelFormat::U8);
    grey.Fill(0.5f);
    Clipboard::SetImage(grey);
    EXPECT_EQ(sink->received.size(), 1u);
    ASSERT_NE(Clipboard::GetLastImage(), nullptr);
    EXPECT_EQ(Clipboard::GetLastImage()->GetChannels(), 1u);
}

TEST_F(ClipboardTest, FailuresRaiseTheProgramsError)
{
    auto sink = std::make_shared<RecordingSink>();
    Clipboard::SetSink(sink);
    for (const int failure : {1, 2}) {
        sink->failure = failure;
        EXPECT_THROW(Clipboard::SetImage(Red2x1()), qel::Error) << failure;
    }
    // A float picture is refused before the kept copy is replaced.
    sink->failure = 0;
    Clipboard::SetImage(Red2x1());
    EXPECT_THROW(Clipboard::SetImage(Image(1, 1, 1, PixelFormat::F32)), qel::Error);
    ASSERT_NE(Clipboard::GetLastImage(), nullptr);
    EXPECT_EQ(Clipboard::GetLastImage()->GetFormat(), PixelFormat::U8);
    EXPECT_EQ(sink->received.size(), 1u);
}

// The sink is handed the picture the clipboard keeps, so that it can share
// it instead of copying a screen of pixels again; a picture handed over as a
// temporary is kept without a copy.
TEST_F(ClipboardTest, TheSinkIsHandedTheKeptPicture)
{
    auto sink = std::make_shared<RecordingSink>();
    Clipboard::SetSink(sink);
    const Image red = Red2x1();
    Clipboard::SetImage(red);
    Image moved = Red2x1();
    const std::uint8_t* pixels = moved.GetData();
    Clipboard::SetImage(std::move(moved));

    ASSERT_EQ(sink->handed.size(), 2u);
    EXPECT_NE(sink->handed[0], &red);
    const auto last = Clipboard::GetLastImage();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(sink->handed[1], last.get());
    EXPECT_EQ(last->GetData(), pixels) << "the temporary's pixels were copied";
    EXPECT_EQ(last->GetData()[5], 30);
}

} // namespace
