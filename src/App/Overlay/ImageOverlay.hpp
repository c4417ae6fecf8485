#pragma once

#include "App/Overlay/Overlay.hpp"

#include <memory>
#include <string>

namespace qel {

class Image;
class ImageTexture;
class Mesh;

// A photograph of the board (an image file or a camera snapshot). Stored as
// "ImageOv": a uint32 byte count and the bytes of a JPEG file. The JPEG is
// made once, at quality 100, when an overlay made from a picture is first
// saved; an overlay read from a file keeps the bytes it was read with. Both
// are written back unchanged, so saving a project again and again never
// re-encodes (and degrades) the picture.
class ImageOverlay final : public Overlay {
public:
    // The registry's prototype: no picture, no OpenGL.
    ImageOverlay() = default;
    // A shared copy of the picture and its texture: opaque (alpha read as
    // one), linear filtering, mipmaps. Needs the shared context current.
    explicit ImageOverlay(const Image& image);

    const std::string& GetTypeTag() const override;
    std::string Serialize() const override;

    // The picture in the caller's current colour, which tints and fades it.
    void Draw(Vector<float, 2> position, float rotation, Vector<float, 2> size) const override;
    // The texture's pixel size; (0, 0) without one.
    Vector<float, 2> GetSize() const override;

    const std::shared_ptr<Image>& GetImage() const noexcept { return image_; }
    const std::shared_ptr<ImageTexture>& GetTexture() const noexcept { return texture_; }

    // Creates the quad all image overlays share when none exists; it lives
    // until the program ends.
    static void EnsureSharedQuad();
    static const std::shared_ptr<Mesh>& GetSharedQuad() noexcept;

protected:
    // Shares picture, texture and stored bytes with the original.
    ImageOverlay* CloneRaw() const override { return new ImageOverlay(*this); }
    void DeserializeBody(std::string_view& body, const SerializeInfo& info) override;

private:
    std::shared_ptr<Image> image_;
    std::shared_ptr<ImageTexture> texture_;
    // The stored JPEG: the bytes read, or the one encoding of image_ made
    // when it is first needed.
    mutable std::shared_ptr<const std::string> jpeg_;
};

} // namespace qel
