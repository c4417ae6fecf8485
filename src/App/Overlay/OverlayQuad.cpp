/*
 * Builds the unit-square mesh that overlay pictures are drawn with, and the transform that turns,
 * stretches and moves that square to an overlay's placement. The mesh is made while an OpenGL
 * context is current. The transform pushes one level that the caller pops after drawing.
 */
#include "App/Overlay/OverlayQuad.hpp"

#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Mesh.hpp"

namespace qel {

std::shared_ptr<Mesh> MakeOverlayQuad()
{
    constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
    const Vertex3D vertices[4] = {
        {{{0.0f, 0.0f, 0.0f}}, kWhite, {{0.0f, 0.0f}}},
        {{{1.0f, 0.0f, 0.0f}}, kWhite, {{1.0f, 0.0f}}},
        {{{1.0f, 1.0f, 0.0f}}, kWhite, {{1.0f, 1.0f}}},
        {{{0.0f, 1.0f, 0.0f}}, kWhite, {{0.0f, 1.0f}}},
    };
    // Two triangles that share the diagonal from vertex 0 to vertex 2 cover the square.
    const std::uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    auto quad = std::make_shared<Mesh>(4u, 6u);
    quad->UpdateVertices(0, vertices, sizeof(vertices));
    quad->SetIndices(indices, 6, true);
    quad->SetDrawRange(0, 6);
    return quad;
}

void PushOverlayTransform(float positionX, float positionY, float rotation, float sizeX, float sizeY)
{
    // Each operation acts after those already on the stack.
    Graphics::Push();
    // Traced for corner (1,1) with rotation 0, size (2,3) and position (4,5): it goes to
    // (0.5,0.5), stays there, returns to (1,1), is scaled to (2,3) and moves to (6,8).
    Graphics::Translate(Vector<float, 2>{{-0.5f, -0.5f}});
    Graphics::Rotate(rotation);
    Graphics::Translate(Vector<float, 2>{{0.5f, 0.5f}});
    Graphics::Scale(Vector<float, 2>{{sizeX, sizeY}});
    Graphics::Translate(Vector<float, 2>{{positionX, positionY}});
}

} // namespace qel
