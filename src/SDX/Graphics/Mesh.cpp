/*
 * Wraps one vertex array object with a vertex buffer and an optional 32-bit index buffer, sized
 * from a VertexFormat of named attributes at byte offsets. An interleaved format's size is one
 * vertex's stride. Otherwise the size is the whole buffer, and each attribute is tightly packed
 * from its offset. Mesh derives its buffer bytes from this and checks every partial update against
 * the stored byte size. Each upload binds the mesh first, because buffer calls act on whatever is
 * bound.
 */
#include "SDX/Graphics/Mesh.hpp"

#include "SDX/Graphics/GL.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Graphics/EngineState.hpp"
#include "SDX/Graphics/Texture.hpp"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>

namespace qel {

namespace {

constexpr const char* kUnsizedFormat =
    "You must call SetSize() on a VertexFormat before applying it to a mesh.";

// Layout: position floats, then four colour bytes, then two texture-coordinate floats. Two
// components give offsets 0, 8 and 12 and a size of 20; three components give 0, 12 and 16 and a
// size of 24.
std::shared_ptr<VertexFormat> MakeStandard(int positionComponents)
{
    const auto positionBytes = static_cast<std::uint64_t>(4 * positionComponents);
    auto format = std::make_shared<VertexFormat>();
    format->AddAttribute("VertexPosition", 0, VertexFormat::AttributeType::Float, positionComponents);
    format->AddAttribute("VertexColor", positionBytes, VertexFormat::AttributeType::NormalizedByte, 4);
    format->AddAttribute("VertexTexCoords", positionBytes + 4, VertexFormat::AttributeType::Float, 2);
    format->SetSize(positionBytes + 12);
    return format;
}

// GLsizeiptr is signed, so a byte count above its maximum would otherwise turn negative.
GLsizeiptr ToSize(std::uint64_t bytes)
{
    if (bytes > static_cast<std::uint64_t>(std::numeric_limits<GLsizeiptr>::max()))
        throw Error(fmt::format("mesh buffer of {} bytes is too large", bytes));
    return static_cast<GLsizeiptr>(bytes);
}

void CheckRange(std::uint64_t offset, std::uint64_t bytes, std::uint64_t size, const char* what)
{
    // Offset is checked against size first, so size minus offset cannot wrap, whereas offset +
    // bytes could overflow. Example: size 100, offset 90 and bytes 20 gives 20 > 10, which throws.
    if (offset > size || bytes > size - offset)
        throw Error(fmt::format("{} update of {} bytes at {} lies outside the buffer of {} bytes", what, bytes,
                                offset, size));
}

} // namespace

void VertexFormat::AddAttribute(std::string name, std::uint64_t offset, AttributeType type, int components)
{
    // The range 1 to 4 matches the component counts that glVertexAttribPointer accepts.
    if (components < 1 || components > 4)
        throw Error(fmt::format("vertex attribute \"{}\" has {} components, expected 1-4", name, components));
    attributes_.push_back({std::move(name), type, components, offset});
}

std::uint64_t VertexFormat::GetStride(const Attribute& attribute) const noexcept
{
    // In an interleaved format every attribute steps by the whole vertex. In a planar one it steps
    // by its own element size, so three floats step by 12.
    if (interleaved_)
        return size_;
    const std::uint64_t component = attribute.type == AttributeType::Float ? 4 : 1;
    return component * static_cast<std::uint64_t>(attribute.components);
}

std::shared_ptr<VertexFormat> VertexFormat::Standard2D()
{
    // Created on first call and shared by every caller, so changing it alters every mesh that uses
    // it.
    static const std::shared_ptr<VertexFormat> format = MakeStandard(2);
    return format;
}

std::shared_ptr<VertexFormat> VertexFormat::Standard3D()
{
    static const std::shared_ptr<VertexFormat> format = MakeStandard(3);
    return format;
}

// The draw count defaults to the index capacity when there is one, otherwise to the vertex
// capacity, so a fresh mesh draws its whole buffer.
Mesh::Mesh(std::shared_ptr<VertexFormat> format, std::uint32_t vertexCapacity, std::uint32_t indexCapacity,
           PrimitiveType primitive)
    : format_(std::move(format))
    , texture_(Graphics::GetWhiteTexture())
    , vertexCapacity_(vertexCapacity)
    , indexCapacity_(indexCapacity)
    , drawCount_(indexCapacity > 0 ? indexCapacity : vertexCapacity)
    , primitive_(primitive)
{
    if (!format_)
        throw Error("a mesh needs a vertex format");
    // All checks, ToSize included, run before the first Gen call, so a throw leaves no GL object
    // behind.
    if (format_->GetSize() == 0)
        throw std::runtime_error(kUnsizedFormat);
    vertexBytes_ = vertexCapacity > 0 ? VertexBytesFor(vertexCapacity) : 0;
    const GLsizeiptr vertexBytes = ToSize(vertexBytes_);
    const auto& gl = gl::Get();
    gl.GenVertexArrays(1, &vertexArray_);
    gl.BindVertexArray(vertexArray_);
    gl.GenBuffers(1, &vertexBuffer_);
    gl.BindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    // A zero capacity leaves the buffer without storage; otherwise the storage is reserved but
    // uninitialised.
    if (vertexBytes > 0)
        gl.BufferData(GL_ARRAY_BUFFER, vertexBytes, nullptr, GL_DYNAMIC_DRAW);
    if (indexCapacity > 0) {
        gl.GenBuffers(1, &indexBuffer_);
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
        gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indexCapacity) * 4, nullptr,
                      GL_DYNAMIC_DRAW);
    }
    // A placeholder pointer; the real ones are set from the format at each draw.
    gl.VertexAttribPointer(0, 1, GL_UNSIGNED_BYTE, GL_TRUE, 1, nullptr);
}

Mesh::Mesh(std::shared_ptr<VertexFormat> format, std::uint32_t vertexCapacity, PrimitiveType primitive)
    : Mesh(std::move(format), vertexCapacity, 0, primitive)
{
}

Mesh::Mesh(std::uint32_t vertexCapacity, std::uint32_t indexCapacity)
    : Mesh(VertexFormat::Standard3D(), vertexCapacity, indexCapacity, PrimitiveType::Triangles)
{
}

Mesh::Mesh(std::uint32_t vertexCapacity)
    : Mesh(VertexFormat::Standard3D(), vertexCapacity, 0, PrimitiveType::Triangles)
{
}

Mesh::~Mesh()
{
    // Nothing is deleted when no array exists or the engine is unloaded, since there is then no
    // context to delete from.
    if (vertexArray_ == 0 || !Graphics::IsLoaded())
        return;
    const auto& gl = gl::Get();
    Bind();
    if (indexBuffer_ != 0)
        gl.DeleteBuffers(1, &indexBuffer_);
    gl.DeleteBuffers(1, &vertexBuffer_);
    gl.DeleteVertexArrays(1, &vertexArray_);
}

std::uint64_t Mesh::VertexBytesFor(std::uint32_t capacity) const
{
    // A planar format's size is already the whole buffer.
    if (!format_->IsInterleaved())
        return capacity > 0 ? format_->GetSize() : 0;
    std::uint64_t bytes = 0;
    // The builtin reports whether the 64-bit product overflowed. Example: 1000 vertices of the
    // 24-byte 3-D format give 24000 bytes.
    if (__builtin_mul_overflow(std::uint64_t{capacity}, format_->GetSize(), &bytes))
        throw Error(fmt::format("mesh of {} vertices is too large", capacity));
    return bytes;
}

void Mesh::Bind() const
{
    const auto& gl = gl::Get();
    gl.BindVertexArray(vertexArray_);
    gl.BindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    if (indexBuffer_ != 0)
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
}

void Mesh::UpdateVertices(std::uint64_t offset, const void* data, std::uint64_t bytes)
{
    Verify(data != nullptr || bytes == 0, "A call to Mesh::UpdateVertices passed a nullptr");
    CheckRange(offset, bytes, vertexBytes_, "vertex");
    // The range is checked even for zero bytes, so an offset past the end still throws.
    if (bytes == 0)
        return;
    Bind();
    gl::Get().BufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(offset), ToSize(bytes), data);
}

void Mesh::UpdateIndices(std::uint64_t offset, const void* data, std::uint64_t bytes)
{
    Verify(data != nullptr || bytes == 0, "A call to Mesh::UpdateIndices passed a nullptr");
    if (indexBuffer_ == 0)
        throw Error("the mesh has no index buffer");
    // The capacity is counted in indices of 4 bytes each.
    CheckRange(offset, bytes, std::uint64_t{indexCapacity_} * 4, "index");
    if (bytes == 0)
        return;
    Bind();
    gl::Get().BufferSubData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLintptr>(offset), ToSize(bytes), data);
}

void Mesh::SetIndices(const std::uint32_t* indices, std::uint32_t count, bool setDrawRange)
{
    Verify(indices != nullptr || count == 0, "A call to Mesh::SetIndices passed a nullptr");
    const auto& gl = gl::Get();
    const GLsizeiptr bytes = static_cast<GLsizeiptr>(count) * 4;
    // Growing replaces the buffer with storage sized exactly to count and uploads in one call.
    // Otherwise the data is written from offset 0, and any indices past count keep their old
    // values. The index capacity only grows, and a count of 0 uploads nothing.
    if (count > indexCapacity_) {
        Bind();
        if (indexBuffer_ != 0)
            gl.DeleteBuffers(1, &indexBuffer_);
        indexBuffer_ = 0;
        gl.GenBuffers(1, &indexBuffer_);
        // Bound with the vertex array bound: the array records it.
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
        gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, bytes, indices, GL_DYNAMIC_DRAW);
        indexCapacity_ = count;
    } else if (count > 0) {
        Bind();
        gl.BufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, bytes, indices);
    }
    if (setDrawRange)
        SetDrawRange(0, count);
}

// The range is not checked against either capacity.
void Mesh::SetDrawRange(std::uint32_t first, std::uint32_t count) noexcept
{
    drawFirst_ = first;
    drawCount_ = count;
}

void Mesh::Resize(std::uint32_t vertexCapacity)
{
    if (format_->GetSize() == 0)
        throw std::runtime_error(kUnsizedFormat);
    // BufferData with a null pointer discards the old contents, so every vertex must be rewritten.
    // The draw range is left as it was.
    const std::uint64_t bytes = VertexBytesFor(vertexCapacity);
    const GLsizeiptr size = ToSize(bytes);
    Bind();
    gl::Get().BufferData(GL_ARRAY_BUFFER, size, nullptr, GL_DYNAMIC_DRAW);
    vertexCapacity_ = vertexCapacity;
    vertexBytes_ = bytes;
}

void Mesh::SetTexture(std::shared_ptr<ImageTexture> texture)
{
    Verify(texture != nullptr, "A null texture was given to a mesh");
    texture_ = std::move(texture);
}

} // namespace qel
