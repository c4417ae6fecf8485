#include "SDX/Graphics/EngineState.hpp"

namespace qel::Graphics {

EngineStateRecord& GetEngineState() noexcept
{
    static EngineStateRecord record;
    return record;
}

bool IsLoaded() noexcept
{
    return GetEngineState().loadState == LoadState::Loaded;
}

std::shared_ptr<Shader> GetShader() noexcept
{
    return GetEngineState().shader;
}

std::shared_ptr<ImageTexture> GetWhiteTexture() noexcept
{
    return GetEngineState().whiteTexture;
}

std::shared_ptr<Canvas> GetCanvas() noexcept
{
    return GetEngineState().canvas;
}

} // namespace qel::Graphics
