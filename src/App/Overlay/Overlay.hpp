#pragma once

#include "SDX/Base/Serialization.hpp"
#include "SDX/Base/Vector.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

// Where an overlay lies on the scanner bed, stored as seven float32 values in
// this order: position x, y, z (metres; z is always 0 and unread), size x,
// y, z (metres; a negative component mirrors the picture), rotation (radians
// about the picture's centre, not normalised). Holders copy it as a block.
struct OverlayPlacement {
    Vector<float, 3> position{};
    Vector<float, 3> size{};
    float rotation = 0.0f;

    friend bool operator==(const OverlayPlacement&, const OverlayPlacement&) = default;
};

// A picture of the board under test drawn under the grids and heat maps.
// Overlays belong to the project, which owns them through shared pointers
// and numbers them; scan nodes, the root node's scanner defaults and the
// spatial view options hold further shared pointers and store only the id
// (see SerializeOverlayReference). Made, read, drawn and destroyed on the
// GUI thread only.
class Overlay : public ISerializable {
public:
    std::unique_ptr<Overlay> Clone() const { return std::unique_ptr<Overlay>(CloneRaw()); }

    // The overlay's number within its project; -1 until the project assigns
    // one. Clone keeps it.
    std::int32_t GetId() const noexcept { return id_; }
    void SetId(std::int32_t id) noexcept { id_ = id; }

    // Draws the picture into the unit square turned about its centre by
    // rotation, stretched to size and moved to position. Default: nothing.
    virtual void Draw(Vector<float, 2> position, float rotation, Vector<float, 2> size) const;
    // Pixel size of the picture, for aspect ratios. Default: (0, 0).
    virtual Vector<float, 2> GetSize() const;
    // Whether this stands for an overlay the project no longer holds (a
    // MissingOverlay, kept for the reference that names it): where a
    // picture is wanted it counts as none. Every other overlay is there,
    // also one of a kind this build does not know (a newer build draws it)
    // and a layer that draws nothing.
    virtual bool IsMissing() const noexcept { return false; }
    // The board's extent in metres where the overlay knows it (artwork drawn
    // to scale); a placement then takes this size. Default: none, for a
    // picture whose scale is the user's to set.
    virtual std::optional<Vector<float, 2>> GetPhysicalSize() const { return std::nullopt; }

protected:
    Overlay() = default;
    Overlay(const Overlay&) = default;
    Overlay& operator=(const Overlay&) = default;

    Overlay* CloneRaw() const override = 0;

private:
    std::int32_t id_ = -1;
};

// An overlay of a kind this build does not register: draws nothing and is
// written back under "UnknownOverlay" with the kept tag, body and version.
class UnknownOverlay final : public UnknownPlaceholder<Overlay> {
public:
    const std::string& GetTypeTag() const override;

protected:
    UnknownOverlay* CloneRaw() const override { return new UnknownOverlay(*this); }
};

// Stands for the overlay a stored reference names when the project holds no
// overlay of that id (the overlay's entry or the reference's id damaged).
// It keeps the id, so the reference and its placement are written back as
// they were read instead of being lost; it draws nothing. It is in no
// project's overlay list and is never written as an overlay of its own.
class MissingOverlay final : public Overlay {
public:
    explicit MissingOverlay(std::int32_t id) { SetId(id); }

    const std::string& GetTypeTag() const override;
    bool IsMissing() const noexcept override { return true; }

protected:
    MissingOverlay* CloneRaw() const override { return new MissingOverlay(*this); }
};

// How overlays tell the user about a failure they survive (Gerber text the
// reader rejects still makes a placeholder overlay). The application sets
// its message boxes at start-up and tests set their own, so the model stays
// free of any toolkit; unset, such texts only reach the log. GUI thread only.
class IOverlayNotices {
public:
    virtual ~IOverlayNotices() = default;
    // An error box: the icon of an error, an OK button, no parent window.
    virtual void ShowError(std::string_view message, std::string_view caption) = 0;

protected:
    IOverlayNotices() = default;
    IOverlayNotices(const IOverlayNotices&) = default;
    IOverlayNotices& operator=(const IOverlayNotices&) = default;
};

// Installs the notices (null: none) and answers the ones they replace.
std::shared_ptr<IOverlayNotices> SetOverlayNotices(std::shared_ptr<IOverlayNotices> notices);
// Shows an error through the installed notices; nothing without.
void ShowOverlayError(std::string_view message, std::string_view caption);

// Reads one typed overlay: an overlay, a new UnknownOverlay (id -1) for an
// unregistered tag, null for a stored null object or an object that is not
// an overlay.
std::unique_ptr<Overlay> DeserializeOverlay(std::string_view& in, const SerializeInfo& info);

// Appends an overlay reference: the overlay's id as int32 (-1 for none),
// then, unless that id is -1, the seven placement values as float32.
void SerializeOverlayReference(std::string& out, const std::shared_ptr<Overlay>& overlay,
                               const OverlayPlacement& placement);

// Reads an overlay reference. For id -1 overlay and placement stay as they
// are. Otherwise overlay becomes the first overlay of info's list with that
// id, or a new MissingOverlay of that id when none has it, and placement
// takes the seven values.
// A reference that ends early fails with "Deserialization ERROR" and changes
// nothing.
void DeserializeOverlayReference(std::string_view& in, const SerializeInfo& info,
                                 std::shared_ptr<Overlay>& overlay, OverlayPlacement& placement);

} // namespace qel
