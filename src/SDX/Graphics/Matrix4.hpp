#pragma once

#include "SDX/Base/Vector.hpp"

#include <array>

namespace qel {

// The engine's one 4x4 single-precision matrix: row-major, element (r, c) is
// value 4r + c. Points are column vectors multiplied from the right (M·p), so
// a translation sits in values 3, 7 and 11. It is handed to OpenGL with the
// transpose flag set, so shaders see the same mathematical matrix.
//
// The perspective and look-at forms are left-handed (the camera looks along
// +z, value 14 of the perspective is +1): the 3-D heat map is built around
// that; flipping a sign here turns its view inside out.
struct Matrix4 {
    std::array<float, 16> m{};

    constexpr float& operator[](std::size_t i) noexcept { return m[i]; }
    constexpr float operator[](std::size_t i) const noexcept { return m[i]; }
    constexpr float& At(int row, int column) noexcept { return m[static_cast<std::size_t>(4 * row + column)]; }
    constexpr float At(int row, int column) const noexcept { return m[static_cast<std::size_t>(4 * row + column)]; }

    friend constexpr bool operator==(const Matrix4&, const Matrix4&) = default;

    static Matrix4 Zero() noexcept;
    static Matrix4 Identity() noexcept;
    static Matrix4 Translation(Vector<float, 3> t) noexcept;
    static Matrix4 Scale(Vector<float, 3> s) noexcept;
    static Matrix4 RotationZ(float radians) noexcept;
    // Maps x = left..right to -1..+1, y = top..bottom to +1..-1 and
    // z = near..far to -1..+1. A zero-sized box gives non-finite values.
    static Matrix4 Orthographic(float left, float right, float top, float bottom,
                                float near, float far) noexcept;
    static Matrix4 Perspective(float fieldOfView, float aspect, float near, float far) noexcept;
    // Eye equal to target, or up parallel to the view direction, gives
    // non-finite values.
    static Matrix4 LookAt(Vector<float, 3> eye, Vector<float, 3> target,
                          Vector<float, 3> up) noexcept;
    // The product a·b.
    static Matrix4 Multiply(const Matrix4& a, const Matrix4& b) noexcept;
    // Rows 0 and 1 applied to (p.x, p.y, 0, 1); no division by w.
    static Vector<float, 2> TransformPoint(const Matrix4& matrix, Vector<float, 2> p) noexcept;
};

// Whether angle lies on the arc that runs from start towards increasing angles
// up to end (radians; an end below the start wraps through zero), with one
// degree of slack past the end.
bool IsAngleInArc(float angle, float start, float end) noexcept;

} // namespace qel
