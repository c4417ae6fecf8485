#include "SDX/Graphics/Plot/Entity.hpp"

namespace qel {

void IEntity::OnMouseWheel(Vector<float, 2>) {}

IEntity::Area IEntity::GetOpaqueArea()
{
    return {};
}

} // namespace qel
