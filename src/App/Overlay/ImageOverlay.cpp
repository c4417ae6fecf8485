#include "App/Overlay/ImageOverlay.hpp"

#include "App/Overlay/OverlayQuad.hpp"
#include "SDX/Graphics/EngineState.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Mesh.hpp"
#include "SDX/Graphics/Texture.hpp"
#include "SDX/Image/Image.hpp"

#include <array>

namespace qel {

namespace {

constexpr int kJpegQuality = 100;

std::shared_ptr<Mesh>& SharedImageQuad()
{
    static std::shared_ptr<Mesh> quad;
    return quad;
}

} // namespace

ImageOverlay::ImageOverlay(const Image& image) : image_(std::make_shared<Image>(image))
{
    if (!Graphics::IsLoaded())
        return;
    texture_ = std::make_shared<ImageTexture>(*image_, false);
    // Grey pictures grey (with their alpha when they carry one); colour
    // pictures as they are and opaque, whatever alpha they had.
    std::array<int, 4> swizzle = PictureSwizzle(image_->GetChannels());
    if (image_->GetChannels() == 4)
        swizzle[3] = 5;
    texture_->SetSwizzle(swizzle);
    texture_->SetFilter(1, 1);
    texture_->GenerateMipmaps();
    EnsureSharedQuad();
}

const std::string& ImageOverlay::GetTypeTag() const
{
    static const std::string tag = "ImageOv";
    return tag;
}

std::string ImageOverlay::Serialize() const
{
    if (!jpeg_ && image_)
        jpeg_ = std::make_shared<const std::string>(image_->EncodeJPEG(kJpegQuality));
    std::string body;
    SerializeString(body, jpeg_ ? std::string_view(*jpeg_) : std::string_view());
    return body;
}

void ImageOverlay::DeserializeBody(std::string_view& body, const SerializeInfo&)
{
    auto bytes = std::make_shared<const std::string>(ViewDeserializeString(body));
    Image decoded = Image::Decode(*bytes);
    if (!decoded.GetData())
        throw Error("Failed to load image: the stored picture cannot be decoded");
    image_ = std::make_shared<Image>(std::move(decoded));
    jpeg_ = std::move(bytes);
    // Without the engine (a headless reader of project files) the picture is
    // kept and not drawn.
    if (!Graphics::IsLoaded())
        return;
    // No filter settings and no mipmaps; the swizzle only shows a grey
    // picture grey (colour ones keep the texture's defaults). Our own files
    // hold colour JPEGs, but a file may carry any picture the decoder reads.
    texture_ = std::make_shared<ImageTexture>(*image_, false);
    texture_->SetSwizzle(PictureSwizzle(image_->GetChannels()));
    EnsureSharedQuad();
}

void ImageOverlay::EnsureSharedQuad()
{
    if (!SharedImageQuad() && Graphics::IsLoaded())
        SharedImageQuad() = MakeOverlayQuad();
}

const std::shared_ptr<Mesh>& ImageOverlay::GetSharedQuad() noexcept
{
    return SharedImageQuad();
}

void ImageOverlay::Draw(Vector<float, 2> position, float rotation, Vector<float, 2> size) const
{
    const auto& quad = SharedImageQuad();
    if (!quad || !texture_)
        return;
    PushOverlayTransform(position.x(), position.y(), rotation, size.x(), size.y());
    quad->SetTexture(texture_);
    Graphics::DrawMesh(quad, {}, 0.0f, Vector<float, 2>{{1.0f, 1.0f}}, {});
    Graphics::Pop(1);
}

Vector<float, 2> ImageOverlay::GetSize() const
{
    if (!texture_)
        return {};
    return {{static_cast<float>(texture_->GetWidth()), static_cast<float>(texture_->GetHeight())}};
}

} // namespace qel
