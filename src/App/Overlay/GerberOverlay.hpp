#pragma once

#include "App/Overlay/Overlay.hpp"
#include "SDX/App/Gerber/Gerber.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace qel {

class ImageTexture;
class Mesh;

// Gerber artwork of the board, stored as its source text ("GerbOv": uint64
// byte count, then the text byte for byte) and rasterised once, when it is
// made or read, into a texture whose longer side has 2048 pixels. Text the
// reader rejects still makes an overlay: a dark red placeholder of 32 × 32
// whose source is kept and saved, so that the project stays whole.
class GerberOverlay final : public Overlay {
public:
    // The registry's prototype: no text, no picture, no OpenGL.
    GerberOverlay() = default;
    // Keeps the text and rasterises it (needs the shared context current);
    // failures after the reader's (assets, shader, canvas) leave it.
    explicit GerberOverlay(std::string_view source);
    // For an import, where rejected text must make no overlay: the same, but
    // text the reader rejects throws the reader's own exception (and logs
    // "Gerber file failed to load: {reason}" as an error) instead of giving a
    // placeholder and a message box.
    static std::shared_ptr<GerberOverlay> FromAcceptedText(std::string_view source);

    const std::string& GetTypeTag() const override;
    std::string Serialize() const override;

    // The picture in the current colour (its alpha is the overlay's opacity
    // over a heat map), or a dark red footprint of that alpha without one.
    void Draw(Vector<float, 2> position, float rotation, Vector<float, 2> size) const override;
    // The texture's pixel size; (32, 32) without a texture.
    Vector<float, 2> GetSize() const override;

    // Builds texture, quad and physical size from the source. A text the
    // reader rejects is reported ("Gerber file failed to load: {}", error log
    // and message box) and changes nothing.
    void Rasterize();

    // The board's extent in metres, always known; (0, 0) before rasterising,
    // for rejected text and for a layer without any geometry.
    std::optional<Vector<float, 2>> GetPhysicalSize() const override { return physicalSize_; }
    // The text was read, but nothing in it draws dark (a note that quotes a
    // command, a layer of only attributes, of only regions or of only clear
    // shapes): the picture is empty. GetReadReport says what it held.
    bool DrawsNothing() const noexcept { return drawsNothing_; }
    // What the reader left out of the picture, from the last rasterising.
    const GerberReadReport& GetReadReport() const noexcept { return report_; }
    const std::string& GetSource() const noexcept { return source_; }
    const std::shared_ptr<ImageTexture>& GetTexture() const noexcept { return texture_; }
    const std::shared_ptr<Mesh>& GetQuad() const noexcept { return quad_; }

    // Picture size for a board of w × h millimetres: the longer side 2048
    // pixels, the other in proportion rounded up, each within 1..2048.
    static Vector<int, 2> PictureSize(float widthMM, float heightMM) noexcept;

protected:
    // Shares texture and quad with the original.
    GerberOverlay* CloneRaw() const override { return new GerberOverlay(*this); }
    void DeserializeBody(std::string_view& body, const SerializeInfo& info) override;

private:
    enum class Rejection { Report, Throw };
    void Rasterize(Rejection rejection);
    void Paint(const GerberGeometry& geometry);

    std::string source_;
    std::shared_ptr<ImageTexture> texture_;
    std::shared_ptr<Mesh> quad_;
    Vector<float, 2> physicalSize_{};
    GerberReadReport report_;
    bool drawsNothing_ = false;
};

} // namespace qel
