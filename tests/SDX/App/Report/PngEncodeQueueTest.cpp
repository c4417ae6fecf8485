#include "SDX/App/Report/PngEncodeQueue.hpp"

#include "SDX/Image/Image.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using qel::Image;
using qel::PixelFormat;
using qel::PngEncodeQueue;

// Each picture its own size and contents, so that a swapped pair shows.
std::shared_ptr<const Image> Picture(unsigned seed)
{
    auto image = std::make_shared<Image>(40 + seed * 13, 10 + seed * 7, 1 + seed % 4, PixelFormat::U8);
    for (std::size_t i = 0; i < image->GetByteSize(); ++i)
        image->GetData()[i] = static_cast<std::uint8_t>(i * (seed + 3) + seed);
    return image;
}

TEST(PngEncodeQueueTest, PicturesComeBackInTheOrderAddedWithTheirPixels)
{
    PngEncodeQueue queue;
    std::vector<std::shared_ptr<const Image>> pictures;
    // More pictures than workers, large ones first, so later ones finish
    // before earlier ones.
    for (unsigned seed = 24; seed-- > 0;) {
        pictures.push_back(Picture(seed));
        queue.Add(pictures.back());
    }
    EXPECT_EQ(queue.GetCount(), pictures.size());
    const std::vector<std::string>& pngs = queue.Finish();
    ASSERT_EQ(pngs.size(), pictures.size());
    for (std::size_t i = 0; i < pngs.size(); ++i) {
        const Image back = Image::Decode(pngs[i]);
        ASSERT_EQ(back.GetSize(), pictures[i]->GetSize()) << i;
        ASSERT_EQ(back.GetChannels(), pictures[i]->GetChannels()) << i;
        EXPECT_EQ(std::memcmp(back.GetData(), pictures[i]->GetData(), back.GetByteSize()), 0) << i;
    }
    // Finishing again waits for nothing and keeps the results.
    EXPECT_EQ(&queue.Finish(), &pngs);
}

TEST(PngEncodeQueueTest, AnEmptyQueueFinishesAtOnceAndNullIsRefused)
{
    PngEncodeQueue queue;
    EXPECT_TRUE(queue.Finish().empty());
    EXPECT_THROW(queue.Add(nullptr), std::invalid_argument);
    EXPECT_EQ(queue.GetCount(), 0u);
}

TEST(PngEncodeQueueTest, DestroyingWithPicturesPendingStopsAndJoins)
{
    // Must return (not hang or crash) with work still queued.
    for (int round = 0; round < 5; ++round) {
        PngEncodeQueue queue;
        for (unsigned seed = 0; seed < 16; ++seed)
            queue.Add(Picture(30 + seed));
        EXPECT_EQ(queue.GetCount(), 16u);
    }
}

} // namespace
