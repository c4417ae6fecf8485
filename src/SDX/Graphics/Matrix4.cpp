/*
 * Builds the engine's row-major 4x4 matrices element by element and combines them with a plain
 * triple-loop product. Each builder starts from a zero matrix, because the array is
 * value-initialised, and writes only its non-zero values at index 4·row + column. The file also
 * holds a wrapped angle-in-arc test.
 */
#include "SDX/Graphics/Matrix4.hpp"

#include <cmath>

namespace qel {

Matrix4 Matrix4::Zero() noexcept
{
    return {};
}

Matrix4 Matrix4::Identity() noexcept
{
    Matrix4 r;
    r[0] = r[5] = r[10] = r[15] = 1.0f;
    return r;
}

Matrix4 Matrix4::Translation(Vector<float, 3> t) noexcept
{
    Matrix4 r = Identity();
    r[3] = t.x();
    r[7] = t.y();
    r[11] = t.z();
    return r;
}

Matrix4 Matrix4::Scale(Vector<float, 3> s) noexcept
{
    // This starts from zero rather than Identity, so value 15 must be set by hand. For example,
    // the scale (2, 3, 1) gives the diagonal 2, 3, 1, 1.
    Matrix4 r;
    r[0] = s.x();
    r[5] = s.y();
    r[10] = s.z();
    r[15] = 1.0f;
    return r;
}

Matrix4 Matrix4::RotationZ(float radians) noexcept
{
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    Matrix4 r;
    // A point (1, 0) maps to (c, s), so positive radians turn +x towards +y. At π/2, (1, 0)
    // becomes (0, 1).
    r[0] = c;
    r[1] = -s;
    r[4] = s;
    r[5] = c;
    r[10] = 1.0f;
    r[15] = 1.0f;
    return r;
}

Matrix4 Matrix4::Orthographic(float left, float right, float top, float bottom, float near,
                              float far) noexcept
{
    Matrix4 r;
    // Example: left 0 and right 800 give value 0 = 2/800 and value 3 = -1, so x = 0 lands at -1
    // and x = 800 at +1. Top 0 and bottom 600 give value 5 = -1/300 and value 7 = +1, which flips
    // y.
    r[0] = 2.0f / (right - left);
    r[3] = -(left + right) / (right - left);
    r[5] = 2.0f / (top - bottom);
    r[7] = -(top + bottom) / (top - bottom);
    r[10] = 2.0f / (far - near);
    r[11] = -(near + far) / (far - near);
    r[15] = 1.0f;
    return r;
}

Matrix4 Matrix4::Perspective(float fieldOfView, float aspect, float near, float far) noexcept
{
    // Value 14 copies z into w, so the later division is by z. With near 1 and far 3, values 10
    // and 11 are 2 and -3: z = 1 gives -1/1 and z = 3 gives 3/3 = +1.
    const float e = std::tan(fieldOfView * 0.5f);
    Matrix4 r;
    r[0] = 1.0f / (e * aspect);
    r[5] = 1.0f / e;
    r[10] = (-near - far) / (near - far);
    r[11] = 2.0f * far * near / (near - far);
    r[14] = 1.0f;
    return r;
}

Matrix4 Matrix4::LookAt(Vector<float, 3> eye, Vector<float, 3> target, Vector<float, 3> up) noexcept
{
    // z points from the target to the eye, and row 2 stores its negation, so view-space +z runs
    // towards the target. The translations are each axis dotted with the eye, negated, which moves
    // the eye to the origin.
    const Vector<float, 3> z = Normalize(eye - target);
    const Vector<float, 3> x = Normalize(Cross(z, up));
    const Vector<float, 3> y = Cross(x, z);
    Matrix4 r;
    const auto row = [&r](int index, Vector<float, 3> v, float d) {
        r.At(index, 0) = v.x();
        r.At(index, 1) = v.y();
        r.At(index, 2) = v.z();
        r.At(index, 3) = d;
    };
    row(0, x, -Dot(x, eye));
    row(1, y, -Dot(y, eye));
    row(2, z * -1.0f, Dot(z, eye));
    r[15] = 1.0f;
    return r;
}

Matrix4 Matrix4::Multiply(const Matrix4& a, const Matrix4& b) noexcept
{
    // The result is built in a separate local, so Multiply(m, m) reads clean inputs. Applied to a
    // point, b acts first and a second.
    Matrix4 r;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a.At(row, k) * b.At(k, column);
            r.At(row, column) = sum;
        }
    return r;
}

Vector<float, 2> Matrix4::TransformPoint(const Matrix4& matrix, Vector<float, 2> p) noexcept
{
    return {{matrix[0] * p.x() + matrix[1] * p.y() + matrix[3],
             matrix[4] * p.x() + matrix[5] * p.y() + matrix[7]}};
}

bool IsAngleInArc(float angle, float start, float end) noexcept
{
    constexpr float kTwoPi = 6.2831855f;
    constexpr float kSlack = 0.017453292f;
    // std::fmod keeps the sign of its dividend, so negative remainders are lifted into 0..2π.
    // Example: angle 0.1, start 6.0 and end 0.5 give c ≈ 0.383 and d ≈ 0.783, so the angle is
    // inside.
    float c = std::fmod(angle - start, kTwoPi);
    float d = std::fmod(end - start, kTwoPi);
    if (c < 0.0f)
        c += kTwoPi;
    if (d < 0.0f)
        d += kTwoPi;
    return c <= d + kSlack;
}

} // namespace qel
