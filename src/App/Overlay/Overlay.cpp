/*
 * Keeps one process-wide hook for overlay error boxes, gives the base overlay its empty drawing
 * and zero size, and reads and writes overlays and the references nodes keep to them. A reference
 * is written as an id and, unless that id is -1, seven placement floats. Reading one resolves the
 * id against the overlay list in SerializeInfo, so the overlays must be in that list before any
 * reference to them is read. The registrations at the end make the overlay tags readable by
 * DeserializeOverlay.
 */
#include "App/Overlay/Overlay.hpp"

#include "App/Overlay/GerberOverlay.hpp"
#include "App/Overlay/ImageOverlay.hpp"

#include <algorithm>
#include <utility>

namespace qel {

namespace {
constexpr std::int32_t kNoOverlay = -1;

// One slot for the whole process, empty until SetOverlayNotices fills it; while it is empty,
// ShowOverlayError does nothing.
std::shared_ptr<IOverlayNotices>& Notices()
{
    static std::shared_ptr<IOverlayNotices> notices;
    return notices;
}
} // namespace

std::shared_ptr<IOverlayNotices> SetOverlayNotices(std::shared_ptr<IOverlayNotices> notices)
{
    // Answers the previous notices, so a caller can put them back when it is done.
    return std::exchange(Notices(), std::move(notices));
}

void ShowOverlayError(std::string_view message, std::string_view caption)
{
    // A copy: the notices may replace themselves while they show the text.
    if (const auto notices = Notices())
        notices->ShowError(message, caption);
}

void Overlay::Draw(Vector<float, 2>, float, Vector<float, 2>) const {}

Vector<float, 2> Overlay::GetSize() const
{
    return {};
}

const std::string& UnknownOverlay::GetTypeTag() const
{
    static const std::string tag = "UnknownOverlay";
    return tag;
}

const std::string& MissingOverlay::GetTypeTag() const
{
    static const std::string tag = "MissingOverlay";
    return tag;
}

std::unique_ptr<Overlay> DeserializeOverlay(std::string_view& in, const SerializeInfo& info)
{
    return DeserializeFamily<Overlay, UnknownOverlay>(in, info);
}

void SerializeOverlayReference(std::string& out, const std::shared_ptr<Overlay>& overlay,
                               const OverlayPlacement& placement)
{
    // A null overlay is written as the id -1 alone; a reference to an overlay takes 4 + 7 × 4 = 32
    // bytes.
    const std::int32_t id = overlay ? overlay->GetId() : kNoOverlay;
    SerializeValue(out, id);
    if (id == kNoOverlay)
        return;
    for (const float value : placement.position.v)
        SerializeValue(out, value);
    for (const float value : placement.size.v)
        SerializeValue(out, value);
    SerializeValue(out, placement.rotation);
}

void DeserializeOverlayReference(std::string_view& in, const SerializeInfo& info,
                                 std::shared_ptr<Overlay>& overlay, OverlayPlacement& placement)
{
    const auto id = ViewDeserializeValue<std::int32_t>(in);
    if (id == kNoOverlay)
        return;
    // Read into a local first: when the input ends early the read throws before overlay or
    // placement is touched.
    OverlayPlacement read;
    for (float& value : read.position.v)
        value = ViewDeserializeValue<float>(in);
    for (float& value : read.size.v)
        value = ViewDeserializeValue<float>(in);
    read.rotation = ViewDeserializeValue<float>(in);

    std::shared_ptr<Overlay> named;
    if (info.overlays) {
        const auto& overlays = *info.overlays;
        // The first overlay with the id wins, and null entries in the list are passed over.
        const auto found = std::find_if(overlays.begin(), overlays.end(),
                                        [id](const auto& candidate) { return candidate && candidate->GetId() == id; });
        if (found != overlays.end())
            named = *found;
    }
    // A reference to no overlay of the file is still the user's placement:
    // dropped, the next save would write "no overlay" over it.
    overlay = named ? std::move(named) : std::make_shared<MissingOverlay>(id);
    placement = read;
}

// The prototypes, in this order. Their default constructors touch no OpenGL:
// no context exists before main.
namespace {
const SerializableRegistration<ImageOverlay> registerImageOverlay;
const SerializableRegistration<GerberOverlay> registerGerberOverlay;
const SerializableRegistration<UnknownOverlay> registerUnknownOverlay;
} // namespace

} // namespace qel
