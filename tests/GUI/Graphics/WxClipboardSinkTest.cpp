#include "GUI/Graphics/WxClipboardSink.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/System/Clipboard.hpp"
#include "common/WxTestEnvironment.hpp"

#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/image.h>

#include <cstdint>
#include <functional>

namespace {

using namespace sondrake::test;

// What the system clipboard offers as a bitmap now.
wxImage ReadClipboardImage()
{
    wxClipboardLocker locker;
    if (!locker || !wxTheClipboard->IsSupported(wxDF_BITMAP))
        return wxImage();
    wxBitmapDataObject data;
    if (!wxTheClipboard->GetData(data))
        return wxImage();
    return data.GetBitmap().ConvertToImage();
}

bool SamePixels(const qel::Image& image, const wxImage& read)
{
    if (!read.IsOk() || read.GetWidth() != static_cast<int>(image.GetWidth())
        || read.GetHeight() != static_cast<int>(image.GetHeight()))
        return false;
    const unsigned channels = image.GetChannels();
    // Two and four channels carry alpha, the last of them.
    const bool alpha = channels == 2 || channels == 4;
    if (alpha && !read.HasAlpha())
        return false;
    for (int y = 0; y < read.GetHeight(); ++y)
        for (int x = 0; x < read.GetWidth(); ++x) {
            const std::uint8_t* px = image.GetData()
                                   + (static_cast<std::size_t>(y) * image.GetWidth() + static_cast<std::size_t>(x)) * channels;
            // One- and two-channel pictures are grey.
            const std::uint8_t green = channels >= 3 ? px[1] : px[0];
            const std::uint8_t blue = channels >= 3 ? px[2] : px[0];
            if (read.GetRed(x, y) != px[0] || read.GetGreen(x, y) != green || read.GetBlue(x, y) != blue)
                return false;
            if (alpha && read.GetAlpha(x, y) != px[channels - 1])
                return false;
        }
    return true;
}

// Places the picture with place and reads the clipboard back. Other test
// processes on the same display write the clipboard too (CTest runs them in
// parallel), so a mismatch is retried a few times: a sink that does not
// write never matches.
bool RoundTrips(const qel::Image& image, const std::function<void()>& place)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        place();
        if (SamePixels(image, ReadClipboardImage()))
            return true;
    }
    return false;
}

qel::Image MakeImage(unsigned channels)
{
    qel::Image image(3, 2, channels, qel::PixelFormat::U8);
    std::uint8_t* p = image.GetData();
    for (std::size_t i = 0; i < image.GetByteSize(); ++i)
        p[i] = static_cast<std::uint8_t>(20 + 37 * i);
    return image;
}

TEST(WxClipboardSink, PutsTheImageOnTheSystemClipboard)
{
    SONDRAKE_REQUIRE_WX();
    for (const unsigned channels : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        const qel::Image image = MakeImage(channels);
        EXPECT_TRUE(RoundTrips(image, [&] { qel::WxClipboardSink().SetImage(image); }))
            << "the clipboard does not hold the picture";
    }
}

TEST(WxClipboardSink, RefusesPicturesWithoutBytePixels)
{
    SONDRAKE_REQUIRE_WX();
    const qel::Image floats(2, 2, 3, qel::PixelFormat::F32);
    EXPECT_THROW(qel::WxClipboardSink().SetImage(floats), qel::Error);
    const qel::Image undecodable = qel::Image::Decode("not a picture");
    EXPECT_THROW(qel::WxClipboardSink().SetImage(undecodable), qel::Error);
}

// The environment installs the sink, as the program's host does: a picture
// set through the program's clipboard reaches the system clipboard.
TEST(WxClipboardSink, IsInstalledBehindTheProgramsClipboard)
{
    SONDRAKE_REQUIRE_WX();
    qel::Image image(1, 1, 3, qel::PixelFormat::U8);
    image.GetData()[0] = 200;
    image.GetData()[1] = 100;
    image.GetData()[2] = 50;
    EXPECT_TRUE(RoundTrips(image, [&] { qel::Clipboard::SetImage(image); }));
}

} // namespace
