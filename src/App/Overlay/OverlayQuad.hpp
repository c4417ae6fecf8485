#pragma once

#include <memory>

namespace qel {

class Mesh;

// The unit quad every overlay picture is drawn with: 4 vertices (0,0,0),
// (1,0,0), (1,1,0), (0,1,0) in the standard 3-D format, opaque white, with
// texture coordinates equal to x and y, and the triangles 0,1,2 and 0,2,3
// (draw range 0..6). Needs the shared OpenGL context to be current.
std::shared_ptr<Mesh> MakeOverlayQuad();

// Places the unit square as an overlay is placed: turned about its centre
// by rotation, stretched to size and moved to position, composed onto the
// current transform (pushed; the caller pops one level).
void PushOverlayTransform(float positionX, float positionY, float rotation, float sizeX, float sizeY);

} // namespace qel
