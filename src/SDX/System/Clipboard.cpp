#include "SDX/System/Clipboard.hpp"

#include "SDX/Base/Error.hpp"

#include <fmt/format.h>

#include <mutex>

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

} // namespace

void Clipboard::SetImage(const Image& image)
{
    // The system clipboard holds 8-bit pictures only; a float image is refused
    // before anything is replaced.
    if (image.GetFormat() == PixelFormat::F32)
        throw Error("float image conversion error, invalid data");
    auto copy = std::make_shared<const Image>(image);
    std::shared_ptr<IClipboardSink> sink;
    {
        State& state = GetState();
        const std::lock_guard lock(state.mutex);
        state.last = std::move(copy);
        sink = state.sink;
    }
    if (!sink)
        return;
    // The sink runs outside the lock: it may take its time with the system
    // clipboard, and a sink that reads the last picture must not deadlock.
    try {
        sink->SetImage(image);
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(fmt::format("failed to set the clipboard image: {}", e.what()));
    }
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
