/*
 * Defines a fixed-size arithmetic vector template and free geometry helpers for it. Each compound
 * operator changes the vector in place. Each binary operator takes its left operand by value, so a
 * + b copies a, applies += to the copy and returns it, leaving both inputs unchanged. Multiply
 * works component by component and is not a dot product. Dot and Cross exist only for three
 * components. Length and Normalize call std::sqrt and are not constexpr, unlike the other
 * operations.
 */
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

namespace qel {

// A small fixed-size vector: N values of T stored contiguously with no other
// state, so that arrays of vectors can be handed to files and vertex buffers
// as plain floats. Positions of the scanner bed are Vector<float, 3> in
// metres; the graphics engine uses the 2- and 4-element forms.
template <typename T, std::size_t N>
struct Vector {
    // Value-initialized, so a default-constructed Vector has every component zero.
    std::array<T, N> v{};

    constexpr T& operator[](std::size_t i) noexcept { return v[i]; }
    constexpr const T& operator[](std::size_t i) const noexcept { return v[i]; }

    // These accessors exist only when N is large enough, so z() on a Vector<float, 2> fails to
    // compile instead of reading past the array.
    constexpr T& x() noexcept requires(N >= 1) { return v[0]; }
    constexpr T& y() noexcept requires(N >= 2) { return v[1]; }
    constexpr T& z() noexcept requires(N >= 3) { return v[2]; }
    constexpr T& w() noexcept requires(N >= 4) { return v[3]; }
    constexpr T x() const noexcept requires(N >= 1) { return v[0]; }
    constexpr T y() const noexcept requires(N >= 2) { return v[1]; }
    constexpr T z() const noexcept requires(N >= 3) { return v[2]; }
    constexpr T w() const noexcept requires(N >= 4) { return v[3]; }

    friend constexpr bool operator==(const Vector&, const Vector&) = default;

    constexpr Vector& operator+=(const Vector& o) noexcept
    {
        for (std::size_t i = 0; i < N; ++i)
            v[i] += o.v[i];
        return *this;
    }
    constexpr Vector& operator-=(const Vector& o) noexcept
    {
        for (std::size_t i = 0; i < N; ++i)
            v[i] -= o.v[i];
        return *this;
    }
    constexpr Vector& operator*=(T s) noexcept
    {
        for (auto& e : v)
            e *= s;
        return *this;
    }
    constexpr Vector& operator/=(T s) noexcept
    {
        for (auto& e : v)
            e /= s;
        return *this;
    }

    // The left operand arrives as a copy, the compound operator changes that copy, and the copy is
    // returned.
    friend constexpr Vector operator+(Vector a, const Vector& b) noexcept { return a += b; }
    friend constexpr Vector operator-(Vector a, const Vector& b) noexcept { return a -= b; }
    friend constexpr Vector operator*(Vector a, T s) noexcept { return a *= s; }
    friend constexpr Vector operator/(Vector a, T s) noexcept { return a /= s; }

    // Each component converted to U.
    template <typename U>
    constexpr Vector<U, N> As() const noexcept
    {
        // out starts zeroed, then each component goes through static_cast, so float to int
        // truncates toward zero (2.7f becomes 2).
        Vector<U, N> out;
        for (std::size_t i = 0; i < N; ++i)
            out.v[i] = static_cast<U>(v[i]);
        return out;
    }
};

// Component-wise product: {1,2,3} with {4,5,6} gives {4,10,18}.
template <typename T, std::size_t N>
constexpr Vector<T, N> Multiply(Vector<T, N> a, const Vector<T, N>& b) noexcept
{
    for (std::size_t i = 0; i < N; ++i)
        a.v[i] *= b.v[i];
    return a;
}

template <typename T, std::size_t N>
constexpr T LengthSquared(const Vector<T, N>& a) noexcept
{
    // T{} is zero; for {3,4} the loop sums 9 + 16 = 25.
    T sum{};
    for (const auto e : a.v)
        sum += e * e;
    return sum;
}

template <typename T, std::size_t N>
T Length(const Vector<T, N>& a) noexcept
{
    // For {3,4}, sqrt(25) gives 5; for an integral T the square root is converted back to T.
    return std::sqrt(LengthSquared(a));
}

template <typename T, std::size_t N>
Vector<T, N> Normalize(const Vector<T, N>& a) noexcept
{
    // Divides by the length: {3,4} becomes {0.6,0.8}. A zero vector divides 0 by 0, which with
    // float components gives NaN in every component.
    return a / Length(a);
}

template <typename T>
constexpr T Dot(const Vector<T, 3>& a, const Vector<T, 3>& b) noexcept
{
    // For {1,2,3} and {4,5,6}: 4 + 10 + 18 = 32.
    return a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2];
}

template <typename T>
constexpr Vector<T, 3> Cross(const Vector<T, 3>& a, const Vector<T, 3>& b) noexcept
{
    // Right-handed: {1,0,0} crossed with {0,1,0} gives {0,0,1}. The outer braces build the Vector
    // and the inner ones its std::array.
    return {{a.v[1] * b.v[2] - a.v[2] * b.v[1],
             a.v[2] * b.v[0] - a.v[0] * b.v[2],
             a.v[0] * b.v[1] - a.v[1] * b.v[0]}};
}

} // namespace qel
