#pragma once

#include "SDX/Base/Vector.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qel {

class ImageTexture;

// The attributes of a vertex buffer by name, matched to shader inputs when a
// mesh is drawn. Interleaved: vertex i starts at i × size and every attribute
// has stride size. Planar: each attribute is its own packed array starting
// at its offset, and size is the byte size of the whole buffer.
class VertexFormat final {
public:
    enum class AttributeType : std::uint32_t {
        Float = 0,          // 32-bit float components
        NormalizedByte = 1, // unsigned bytes read as 0.0 to 1.0
    };
    struct Attribute {
        std::string name;
        AttributeType type = AttributeType::Float;
        int components = 1; // 1 to 4
        std::uint64_t offset = 0;
    };

    void SetInterleaved(bool interleaved) noexcept { interleaved_ = interleaved; }
    bool IsInterleaved() const noexcept { return interleaved_; }
    // Component counts outside 1..4 raise qel::Error.
    void AddAttribute(std::string name, std::uint64_t offset, AttributeType type, int components);
    void SetSize(std::uint64_t bytes) noexcept { size_ = bytes; }
    std::uint64_t GetSize() const noexcept { return size_; }
    const std::vector<Attribute>& GetAttributes() const noexcept { return attributes_; }
    // The stride of the attribute's values in the buffer.
    std::uint64_t GetStride(const Attribute& attribute) const noexcept;

    // The shared standard formats: "VertexPosition", "VertexColor",
    // "VertexTexCoords" in that order; 20 and 24 bytes a vertex.
    static std::shared_ptr<VertexFormat> Standard2D();
    static std::shared_ptr<VertexFormat> Standard3D();

private:
    std::vector<Attribute> attributes_;
    std::uint64_t size_ = 0;
    bool interleaved_ = true;
};

// Vertices of the standard formats; colour bytes R, G, B, A in memory order.
struct Vertex2D {
    Vector<float, 2> position;
    std::uint32_t color = 0;
    Vector<float, 2> texCoords;
};
struct Vertex3D {
    Vector<float, 3> position;
    std::uint32_t color = 0;
    Vector<float, 2> texCoords;
};
static_assert(sizeof(Vertex2D) == 20);
static_assert(sizeof(Vertex3D) == 24);

// An OpenGL vertex array with a vertex buffer, an optional buffer of 32-bit
// indices, a format, a texture (the engine's white texture at first), a draw
// range and a primitive type. The objects are released by the destructor
// only while the engine is loaded: at exit the context is gone.
class Mesh final {
public:
    enum class PrimitiveType : std::uint32_t {
        Triangles = 0,
        TriangleStrip = 1,
        TriangleFan = 2,
        Lines = 3,
        LineStrip = 4,
    };

    // A format without a size raises std::runtime_error before any OpenGL
    // object is made.
    Mesh(std::shared_ptr<VertexFormat> format, std::uint32_t vertexCapacity, std::uint32_t indexCapacity,
         PrimitiveType primitive);
    Mesh(std::shared_ptr<VertexFormat> format, std::uint32_t vertexCapacity, PrimitiveType primitive);
    Mesh(std::uint32_t vertexCapacity, std::uint32_t indexCapacity);
    explicit Mesh(std::uint32_t vertexCapacity);
    ~Mesh();

    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    void Bind() const;
    // Ranges outside the buffer raise qel::Error instead of reaching OpenGL.
    void UpdateVertices(std::uint64_t offset, const void* data, std::uint64_t bytes);
    void UpdateIndices(std::uint64_t offset, const void* data, std::uint64_t bytes);
    // Grows the index buffer (creating one on a mesh without) when count
    // exceeds its capacity; otherwise replaces the first count indices.
    void SetIndices(const std::uint32_t* indices, std::uint32_t count, bool setDrawRange);
    void SetDrawRange(std::uint32_t first, std::uint32_t count) noexcept;
    // Reallocates the vertex buffer without data; the draw range stays.
    void Resize(std::uint32_t vertexCapacity);
    // The texture must not be null.
    void SetTexture(std::shared_ptr<ImageTexture> texture);

    const std::shared_ptr<ImageTexture>& GetTexture() const noexcept { return texture_; }
    const std::shared_ptr<VertexFormat>& GetFormat() const noexcept { return format_; }
    std::uint32_t GetVertexCapacity() const noexcept { return vertexCapacity_; }
    std::uint32_t GetIndexCapacity() const noexcept { return indexCapacity_; }
    std::uint32_t GetDrawFirst() const noexcept { return drawFirst_; }
    std::uint32_t GetDrawCount() const noexcept { return drawCount_; }
    PrimitiveType GetPrimitive() const noexcept { return primitive_; }
    std::uint32_t GetVertexArray() const noexcept { return vertexArray_; }
    std::uint32_t GetVertexBuffer() const noexcept { return vertexBuffer_; }
    std::uint32_t GetIndexBuffer() const noexcept { return indexBuffer_; }
    std::uint64_t GetVertexBufferBytes() const noexcept { return vertexBytes_; }

private:
    std::uint64_t VertexBytesFor(std::uint32_t capacity) const;

    std::uint32_t vertexArray_ = 0;
    std::uint32_t vertexBuffer_ = 0;
    std::uint32_t indexBuffer_ = 0;
    std::shared_ptr<VertexFormat> format_;
    std::shared_ptr<ImageTexture> texture_;
    std::uint32_t vertexCapacity_ = 0;
    std::uint32_t indexCapacity_ = 0;
    std::uint64_t vertexBytes_ = 0;
    std::uint32_t drawFirst_ = 0;
    std::uint32_t drawCount_ = 0;
    PrimitiveType primitive_ = PrimitiveType::Triangles;
};

} // namespace qel
