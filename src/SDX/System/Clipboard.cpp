#include "SDX/System/Clipboard.hpp"

#include "SDX/Base/Error.hpp"

#include <fmt/format.h>

#include <mutex>
#include <utility>

namespace qel {

namespace {

struct State {
    std::mutex mutex;
    std::shared_ptr<const Image> last;
    std::shared_ptr<IClipboardSink> sink;
};

State& GetState()
{
    static State state;
    return state;
}

// The system clipboard holds 8-bit pictures only: a float image is refused
// before anything is replaced.
void RefuseFloat(const Image& image)
{
    if (image.GetFormat() == PixelFormat::F32)
        throw Error("float image conversion error, invalid data");
}

void Keep(std::shared_ptr<const Image> picture)
{
    std::shared_ptr<IClipboardSink> sink;
    {
        State& state = GetState();
        const std::lock_guard lock(state.mutex);
        state.last = picture;
        sink = state.sink;
    }
    if (!sink)
        return;
    // The sink runs outside the lock: it may take its time with the system
    // clipboard, and a sink that reads the last picture must not deadlock.
    try {
        sink->SetImage(*picture);
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(fmt::format("failed to set the clipboard image: {}", e.what()));
    }
}

} // namespace

void Clipboard::SetImage(const Image& image)
{
    RefuseFloat(image);
    Keep(std::make_shared<const Image>(image));
}

void Clipboard::SetImage(Image&& image)
{
    RefuseFloat(image);
    Keep(std::make_shared<const Image>(std::move(image)));
}

std::shared_ptr<const Image> Clipboard::GetLastImage()
{
    State& state = GetState();
    const std::lock_guard lock(state.mutex);
    return state.last;
}

void Clipboard::ClearLastImage()
{
    State& state = GetState();
    const std::lock_guard lock(state.mutex);
    state.last.reset();
}

void Clipboard::SetSink(std::shared_ptr<IClipboardSink> sink)
{
    State& state = GetState();
    const std::lock_guard lock(state.mutex);
    state.sink = std::move(sink);
}

} // namespace qel
