/*
 * Gives the optional entity hooks their do-nothing defaults: no opaque claim, whole-element data
 * area.
 */
#include "SDX/Graphics/Plot/Entity.hpp"

namespace qel {

void IEntity::OnMouseWheel(Vector<float, 2>) {}

IEntity::Area IEntity::GetOpaqueArea()
{
    return {};
}

IEntity::Area IEntity::GetDataArea()
{
    return {{{0.0f, 0.0f}}, GetSize()};
}

} // namespace qel
