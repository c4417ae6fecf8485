#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace qel {

class Shader;
class ImageTexture;
class Canvas;

namespace Graphics {

enum class LoadState : std::uint8_t {
    NotLoaded = 0,
    Loaded = 1,
    Failed = 2, // the entry points could not be resolved; stays for the process
};

// The part of the engine's drawing state that its resources read: whether
// the engine is loaded (resources release their OpenGL objects only then: at
// exit the context is already gone), the current shader, the white texture
// and the current canvas. GUI thread only, with the shared context current;
// the load mutex guards only the once-only part of loading.
struct EngineStateRecord {
    LoadState loadState = LoadState::NotLoaded;
    std::mutex loadMutex;
    std::shared_ptr<Shader> shader;
    std::shared_ptr<ImageTexture> whiteTexture;
    std::shared_ptr<Canvas> canvas;
};

// The process-wide record, written by the drawing state's Load, SetShader,
// SetCanvas and ResetCanvas.
EngineStateRecord& GetEngineState() noexcept;

bool IsLoaded() noexcept;
std::shared_ptr<Shader> GetShader() noexcept;
std::shared_ptr<ImageTexture> GetWhiteTexture() noexcept;
// Empty when the window's framebuffer is the target.
std::shared_ptr<Canvas> GetCanvas() noexcept;

} // namespace Graphics
} // namespace qel
