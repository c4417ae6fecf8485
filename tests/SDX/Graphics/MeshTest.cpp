/*
 * Exercises VertexFormat layouts and Mesh buffer management against a live GL context from the
 * GLTest fixture. The format checks need no GL state. The Mesh tests create meshes and then read
 * back the real buffer sizes, index contents and vertex-array bindings through GL query functions
 * fetched with Proc, so they check what reached GL and not only the mesh's own counters. Two tests
 * change the shared qel::Graphics engine state (the white texture and the load state) and set it
 * back before they finish.
 */
#include "GLTestSupport.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Graphics/Mesh.hpp"
#include "SDX/Graphics/Texture.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <future>
#include <stdexcept>
#include <vector>

namespace {

using qel::Mesh;
using qel::VertexFormat;
using sondrake::test::GLTest;

TEST(VertexFormatTest, StandardFormatsAreSharedAndLaidOutAsTheirVertices)
{
    // Made once even when first asked from several threads at a time.
    auto first = std::async(std::launch::async, [] { return VertexFormat::Standard3D(); });
    // Both calls race to make the first Standard3D; equal pointers show that a single shared
    // object results.
    auto second = std::async(std::launch::async, [] { return VertexFormat::Standard3D(); });
    const auto a = first.get();
    EXPECT_EQ(a, second.get());
    EXPECT_EQ(a, VertexFormat::Standard3D());

    struct Expected {
        std::shared_ptr<VertexFormat> format;
        std::uint64_t size;
        std::array<std::uint64_t, 3> offsets;
        int positionComponents;
    };
    // Expected sizes and offsets come from the vertex structs themselves, so the formats must
    // follow the compiler's layout. In an interleaved format every attribute's stride is the whole
    // vertex size.
    const Expected cases[] = {
        {VertexFormat::Standard2D(), sizeof(qel::Vertex2D),
         {offsetof(qel::Vertex2D, position), offsetof(qel::Vertex2D, color), offsetof(qel::Vertex2D, texCoords)}, 2},
        {VertexFormat::Standard3D(), sizeof(qel::Vertex3D),
         {offsetof(qel::Vertex3D, position), offsetof(qel::Vertex3D, color), offsetof(qel::Vertex3D, texCoords)}, 3},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.format, nullptr);
        EXPECT_EQ(c.format->GetSize(), c.size);
        EXPECT_TRUE(c.format->IsInterleaved());
        const auto& attributes = c.format->GetAttributes();
        ASSERT_EQ(attributes.size(), 3u);
        const char* names[] = {"VertexPosition", "VertexColor", "VertexTexCoords"};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(attributes[i].name, names[i]);
            EXPECT_EQ(attributes[i].offset, c.offsets[i]) << names[i];
            EXPECT_EQ(c.format->GetStride(attributes[i]), c.size);
        }
        EXPECT_EQ(attributes[0].components, c.positionComponents);
        // Colour is four normalised bytes in both formats; only the position width differs, 2
        // versus 3 floats.
        EXPECT_EQ(attributes[1].type, VertexFormat::AttributeType::NormalizedByte);
        EXPECT_EQ(attributes[1].components, 4);
    }
    VertexFormat bad;
    EXPECT_THROW(bad.AddAttribute("X", 0, VertexFormat::AttributeType::Float, 5), qel::Error);
}

class MeshTest : public GLTest {
protected:
    // Binds the buffer to the target and reads GL_BUFFER_SIZE. Starting at -1 makes a failed query
    // show up as an impossible size. The binding is left in place afterwards.
    static GLint BufferSize(GLenum target, GLuint buffer)
    {
        qel::gl::Get().BindBuffer(target, buffer);
        GLint size = -1;
        Proc<PFNGLGETBUFFERPARAMETERIVPROC>("glGetBufferParameteriv")(target, GL_BUFFER_SIZE, &size);
        return size;
    }
    // Reads count 32-bit indices, 4 bytes each, from GL_ELEMENT_ARRAY_BUFFER. It relies on
    // mesh.Bind() leaving the mesh's index buffer as the element array binding.
    static std::vector<std::uint32_t> Indices(const Mesh& mesh, std::uint32_t count)
    {
        mesh.Bind();
        std::vector<std::uint32_t> out(count);
        Proc<PFNGLGETBUFFERSUBDATAPROC>("glGetBufferSubData")(GL_ELEMENT_ARRAY_BUFFER, 0,
                                                              static_cast<GLsizeiptr>(count * 4), out.data());
        return out;
    }
};

TEST_F(MeshTest, CapacitiesAndDrawRangesOfTheConstructors)
{
    // The 1x1 texture placed in the engine state becomes each new mesh's texture, which GetTexture
    // is checked against. It is reset at the end so that later tests do not inherit it.
    auto white = std::make_shared<qel::ImageTexture>(1, 1, 4, qel::PixelFormat::U8);
    qel::Graphics::GetEngineState().whiteTexture = white;
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Mesh>()> make;
        std::uint32_t vertices, indices, drawCount;
        GLint vertexBytes;
    };
    // 100 vertices at 24 bytes make 2400, and 10 two-dimensional vertices at 20 bytes make 200.
    // With indices the draw count follows the index count (4096), without them the vertex count,
    // and size 0 gives an empty buffer.
    const Case cases[] = {
        {"Mesh(100)", [] { return std::make_unique<Mesh>(100); }, 100, 0, 100, 2400},
        {"Mesh(2048, 4096)", [] { return std::make_unique<Mesh>(2048, 4096); }, 2048, 4096, 4096, 2048 * 24},
        {"2-D lines", [] { return std::make_unique<Mesh>(VertexFormat::Standard2D(), 10, Mesh::PrimitiveType::Lines); },
         10, 0, 10, 200},
        {"empty", [] { return std::make_unique<Mesh>(0); }, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto mesh = c.make();
        EXPECT_EQ(mesh->GetVertexCapacity(), c.vertices) << c.name;
        EXPECT_EQ(mesh->GetIndexCapacity(), c.indices) << c.name;
        EXPECT_EQ(mesh->GetDrawFirst(), 0u) << c.name;
        EXPECT_EQ(mesh->GetDrawCount(), c.drawCount) << c.name;
        // An index buffer exists only when indices were requested, and it holds 4 bytes per index.
        EXPECT_EQ(mesh->GetIndexBuffer() != 0, c.indices > 0) << c.name;
        EXPECT_EQ(mesh->GetTexture(), white) << c.name;
        EXPECT_EQ(BufferSize(GL_ARRAY_BUFFER, mesh->GetVertexBuffer()), c.vertexBytes) << c.name;
        if (c.indices > 0) {
            EXPECT_EQ(BufferSize(GL_ELEMENT_ARRAY_BUFFER, mesh->GetIndexBuffer()),
                      static_cast<GLint>(c.indices * 4)) << c.name;
        }
    }
    qel::Graphics::GetEngineState().whiteTexture.reset();
}

TEST_F(MeshTest, SetIndicesGrowsThenReplacesInPlace)
{
    Mesh mesh(VertexFormat::Standard3D(), 16, 6, Mesh::PrimitiveType::Triangles);
    std::vector<std::uint32_t> ten(10);
    for (std::uint32_t i = 0; i < 10; ++i)
        ten[i] = 100 + i;
    // Ten indices exceed the capacity of 6, so the buffer grows to exactly 10; with true the draw
    // count becomes the new index count.
    mesh.SetIndices(ten.data(), 10, true);
    EXPECT_EQ(mesh.GetIndexCapacity(), 10u);
    EXPECT_EQ(mesh.GetDrawCount(), 10u);
    EXPECT_EQ(Indices(mesh, 10), ten);
    // Saved to show that the later, smaller upload reuses this buffer.
    const GLuint grown = mesh.GetIndexBuffer();

    const std::uint32_t four[] = {1, 2, 3, 4};
    // With false only the first four entries are overwritten and the draw range is kept: entries
    // 0..3 become 1..4, while entry 4 still holds 104 from the first upload.
    mesh.SetIndices(four, 4, false);
    EXPECT_EQ(mesh.GetIndexCapacity(), 10u);
    EXPECT_EQ(mesh.GetIndexBuffer(), grown);
    EXPECT_EQ(mesh.GetDrawCount(), 10u); // range kept
    const auto back = Indices(mesh, 10);
    EXPECT_EQ(back[3], 4u);
    EXPECT_EQ(back[4], 104u);

    // A mesh without indices gets a buffer, recorded in its vertex array.
    Mesh plain(8);
    ASSERT_EQ(plain.GetIndexBuffer(), 0u);
    plain.SetIndices(four, 4, true);
    EXPECT_NE(plain.GetIndexBuffer(), 0u);
    EXPECT_EQ(plain.GetDrawCount(), 4u);
    // Reading the element binding with the vertex array bound shows that the new index buffer was
    // attached to the vertex array itself. The array is unbound afterwards so that later GL calls
    // do not change it.
    qel::gl::Get().BindVertexArray(plain.GetVertexArray());
    GLint recorded = 0;
    qel::gl::Get().GetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &recorded);
    EXPECT_EQ(recorded, static_cast<GLint>(plain.GetIndexBuffer()));
    qel::gl::Get().BindVertexArray(0);
}

TEST_F(MeshTest, ResizeUnsizedFormatsAndRanges)
{
    Mesh mesh(50);
    mesh.SetDrawRange(3, 7);
    // Resizing to 0 leaves a zero-byte buffer but keeps the draw range 3, 7, even though it now
    // exceeds the capacity.
    mesh.Resize(0);
    EXPECT_EQ(mesh.GetVertexCapacity(), 0u);
    EXPECT_EQ(BufferSize(GL_ARRAY_BUFFER, mesh.GetVertexBuffer()), 0);
    EXPECT_EQ(mesh.GetDrawFirst(), 3u);
    EXPECT_EQ(mesh.GetDrawCount(), 7u);
    mesh.Resize(4);
    // 4 vertices at 24 bytes give 96.
    EXPECT_EQ(BufferSize(GL_ARRAY_BUFFER, mesh.GetVertexBuffer()), 96);

    // Vertex updates stay inside the buffer.
    std::array<std::uint8_t, 96> bytes{};
    mesh.UpdateVertices(0, bytes.data(), 96);
    // 1 + 96 = 97 runs past the 96-byte end. An offset of 2^64 - 1 plus 2 bytes must also be
    // refused, although the sum wraps to a small number. Index updates throw when the mesh has no
    // index buffer.
    EXPECT_THROW(mesh.UpdateVertices(1, bytes.data(), 96), qel::Error);
    EXPECT_THROW(mesh.UpdateVertices(~0ull, bytes.data(), 2), qel::Error);
    EXPECT_THROW(mesh.UpdateIndices(0, bytes.data(), 4), qel::Error); // no index buffer

    auto unsized = std::make_shared<VertexFormat>();
    unsized->AddAttribute("VertexPosition", 0, VertexFormat::AttributeType::Float, 2);
    try {
        // The format has attributes but no SetSize, so construction must throw a runtime_error
        // with exactly this message; if the mesh is built, the test records a failure.
        Mesh bad(unsized, 10, Mesh::PrimitiveType::Triangles);
        ADD_FAILURE() << "mesh of an unsized format made";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "You must call SetSize() on a VertexFormat before applying it to a mesh.");
    }
    // A failed Resize keeps the capacity it had.
    auto format = std::make_shared<VertexFormat>(*VertexFormat::Standard2D());
    Mesh sized(format, 5, Mesh::PrimitiveType::Triangles);
    format->SetSize(0);
    EXPECT_THROW(sized.Resize(9), std::runtime_error);
    EXPECT_EQ(sized.GetVertexCapacity(), 5u);
}

TEST_F(MeshTest, PlanarBufferHoldsTheFormatsWholeSize)
{
    // The drawing layout: 100 positions of 8 bytes, then 100 colour bytes.
    auto planar = std::make_shared<VertexFormat>();
    planar->SetInterleaved(false);
    planar->AddAttribute("VertexPosition", 0, VertexFormat::AttributeType::Float, 2);
    planar->AddAttribute("VertexColor", 800, VertexFormat::AttributeType::NormalizedByte, 1);
    // In a planar format the size covers the whole buffer: 100 positions of 8 bytes end at 800,
    // then 100 single colour bytes end at 900.
    planar->SetSize(900);
    Mesh mesh(planar, 100, Mesh::PrimitiveType::Triangles);
    EXPECT_EQ(BufferSize(GL_ARRAY_BUFFER, mesh.GetVertexBuffer()), 900);
    // Without interleaving, each attribute's stride is its own element size: 2 floats take 8 bytes
    // and 1 byte takes 1.
    EXPECT_EQ(planar->GetStride(planar->GetAttributes()[0]), 8u);
    EXPECT_EQ(planar->GetStride(planar->GetAttributes()[1]), 1u);
    EXPECT_EQ(planar->GetAttributes()[1].offset, 800u);
    std::array<std::uint8_t, 100> colours{};
    mesh.UpdateVertices(800, colours.data(), 100);
    // 800 + 100 reaches exactly 900 and fits; starting at 801 ends one byte past the buffer.
    EXPECT_THROW(mesh.UpdateVertices(801, colours.data(), 100), qel::Error);
    // Resizing keeps the whole-buffer size instead of multiplying it.
    mesh.Resize(100);
    EXPECT_EQ(BufferSize(GL_ARRAY_BUFFER, mesh.GetVertexBuffer()), 900);
}

TEST_F(MeshTest, ObjectsAreReleasedOnlyWhileTheEngineIsLoaded)
{
    // While the engine is marked not loaded, destroying the mesh leaves its GL objects in place,
    // so the vertex array name stays valid after the scope ends.
    qel::Graphics::GetEngineState().loadState = qel::Graphics::LoadState::NotLoaded;
    GLuint array = 0;
    {
        const Mesh mesh(10, 10);
        array = mesh.GetVertexArray();
    }
    const auto isVertexArray = Proc<PFNGLISVERTEXARRAYPROC>("glIsVertexArray");
    EXPECT_TRUE(isVertexArray(array));
    Proc<PFNGLDELETEVERTEXARRAYSPROC>("glDeleteVertexArrays")(1, &array); // the test's own clean-up
    // Once the engine is marked loaded again, destroying a mesh deletes its vertex array, and the
    // engine state is back to loaded when the test ends.
    qel::Graphics::GetEngineState().loadState = qel::Graphics::LoadState::Loaded;
    {
        const Mesh mesh(10, 10);
        array = mesh.GetVertexArray();
    }
    EXPECT_FALSE(isVertexArray(array));
}

} // namespace
