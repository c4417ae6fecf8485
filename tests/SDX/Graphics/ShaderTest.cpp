/*
 * Exercises the Shader wrapper against a headless OpenGL context: failed compiles and links,
 * sampler unit numbering, uniform and attribute lookup, setters and program release. Each test
 * builds programs from the two sources below, then reads results back through raw OpenGL entry
 * points fetched by Proc, so the checks do not go through the code under test. The fixture opens
 * the log before each test. TearDown closes the log, drops any shader the engine holds as current
 * and unbinds the program, so nothing a test made current outlives it. Log checks read log.txt
 * from the data directory only after CloseLog.
 */
#include "GLTestSupport.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "SDX/Graphics/Shader.hpp"
#include "SDX/Graphics/Texture.hpp"

#include <algorithm>
#include <memory>
#include <string>

namespace {

using qel::ImageTexture;
using qel::PixelFormat;
using qel::Shader;
using sondrake::test::GLTest;

// Minimal vertex stage. Transform is an ordinary uniform, so its texture unit must stay -1, and
// VertexTexCoords is exactly 15 characters long.
constexpr const char* kVertex = R"(#version 330 core
in vec2 VertexPosition;
in vec2 VertexTexCoords;
uniform mat4 Transform;
out vec2 coords;
void main() { coords = VertexTexCoords; gl_Position = Transform * vec4(VertexPosition, 0.0, 1.0); }
)";

// Two samplers and a colour; "Unused" is read by nothing and optimised out.
constexpr const char* kFragment = R"(#version 330 core
uniform sampler2D MainImage;
uniform vec4 MulColor;
uniform float Unused;
uniform sampler2D SecondImage;
uniform float Gain;
in vec2 coords;
out vec4 colour;
void main() { colour = MulColor * Gain * texture(MainImage, coords) + texture(SecondImage, coords); }
)";

// The tests rely on each OpenLog starting this file afresh: the fragment case below expects no
// vertex message, although the case before it wrote one.
std::string LogText()
{
    return qel::fs::ReadFile(std::string(qel::fs::GetDataDirectory()) + "/log.txt");
}

class ShaderTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        qel::OpenLog();
    }
    void TearDown() override
    {
        qel::CloseLog();
        // The sampler test makes its shader current here, so this reset keeps it from outliving
        // the test.
        qel::Graphics::GetEngineState().shader.reset();
        // Without the headless context no GL call can be made, so the unbind is skipped.
        if (sondrake::test::HeadlessGL::Acquire())
            Proc<PFNGLUSEPROGRAMPROC>("glUseProgram")(0);
        GLTest::TearDown();
    }

    // Whether any shader or program object is alive among the first names.
    static bool AnyObjectAlive()
    {
        const auto isShader = Proc<PFNGLISSHADERPROC>("glIsShader");
        const auto isProgram = Proc<PFNGLISPROGRAMPROC>("glIsProgram");
        // Only names 1 to 511 are probed, so an object named above that would not be seen.
        for (GLuint name = 1; name < 512; ++name)
            if (isShader(name) || isProgram(name))
                return true;
        return false;
    }

    static GLint UniformInt(const Shader& shader, const std::string& name)
    {
        // The value starts at -1 so that a read that writes nothing shows. at() throws
        // std::out_of_range for a name that is not an active uniform.
        GLint value = -1;
        Proc<PFNGLGETUNIFORMIVPROC>("glGetUniformiv")(shader.GetHandle(),
                                                       shader.GetUniforms().at(name).location, &value);
        return value;
    }

    static GLint BoundTexture(GLenum unit)
    {
        const auto& gl = qel::gl::Get();
        // Leaves `unit` as the active texture unit after it returns.
        gl.ActiveTexture(unit);
        GLint name = 0;
        gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &name);
        return name;
    }
};

TEST_F(ShaderTest, FailuresRaiseTheInfoLogAndLeaveNoObject)
{
    struct Case {
        const char* name;
        const char* vertex;
        const char* fragment;
        bool logged;
    };
    const Case cases[] = {
        {"vertex", "#version 330 core\nvoid main() { gl_Position = undefinedThing; }\n", kFragment, true},
        {"fragment", kVertex, "#version 330 core\nout vec4 c;\nvoid main() { c = nope; }\n", false},
        // Both stages compile; the vertex stage has no main, so linking fails.
        {"link", "#version 330 core\nvoid helper() {}\n", kFragment, false},
    };
    ASSERT_FALSE(AnyObjectAlive());
    // Each case reopens the log, so the message check sees only that case's output.
    for (const auto& c : cases) {
        qel::OpenLog();
        try {
            Shader shader(c.vertex, c.fragment);
            // Construction must throw; reaching this line means the bad source built.
            ADD_FAILURE() << c.name << " built";
        } catch (const qel::Error& e) {
            const std::string text = e.what();
            EXPECT_GT(text.size(), 10u) << c.name;
            // The link case has no identifier to look for, so only the length check applies to it.
            if (std::string(c.name) != "link") {
                // The first letter picks the token: 'v' looks for the vertex case's
                // undefinedThing, anything else for the fragment case's nope.
                EXPECT_NE(text.find(c.name[0] == 'v' ? "undefinedThing" : "nope"), std::string::npos)
                    << c.name << ": " << text;
            }
        }
        // Even when construction throws, every shader and program object it made must already be
        // deleted.
        EXPECT_FALSE(AnyObjectAlive()) << c.name;
        qel::CloseLog();
        const std::string log = LogText();
        // Only the vertex case writes this heading. A fragment or link failure must not be
        // reported under it.
        EXPECT_EQ(log.find("Vertex shader compilation failed with the following error:\n") != std::string::npos,
                  c.logged)
            << c.name << ": " << log;
    }
}

TEST_F(ShaderTest, SamplersTakeUnitsFromTwoInIndexOrder)
{
    // Shared, because the test later makes it the engine's current shader.
    auto shader = std::make_shared<Shader>(kVertex, kFragment);
    const auto& uniforms = shader->GetUniforms();
    ASSERT_TRUE(uniforms.contains("MainImage"));
    ASSERT_TRUE(uniforms.contains("SecondImage"));
    const Shader::Uniform& main = uniforms.at("MainImage");
    const Shader::Uniform& second = uniforms.at("SecondImage");
    EXPECT_EQ(uniforms.at("Transform").textureUnit, -1);
    // Numbers follow the active indices, whatever the compiler chose.
    const bool mainFirst = main.index < second.index;
    EXPECT_EQ(main.textureUnit, mainFirst ? 0 : 1);
    EXPECT_EQ(second.textureUnit, mainFirst ? 1 : 0);
    // The indices differ, so the ordering above is decided.
    EXPECT_GE(std::abs(main.index - second.index), 1);

    auto red = std::make_shared<ImageTexture>(1, 1, 4, PixelFormat::U8);
    auto blue = std::make_shared<ImageTexture>(1, 1, 4, PixelFormat::U8);
    // Not the current shader: the unit is set, nothing is bound.
    const GLint before = BoundTexture(GL_TEXTURE2 + static_cast<GLenum>(main.textureUnit));
    shader->SetUniform("MainImage", red);
    shader->SetUniform("SecondImage", blue);
    // Each sampler uniform holds its unit plus 2: unit 0 is set to 2 and sampled from GL_TEXTURE2,
    // unit 1 is set to 3.
    EXPECT_EQ(UniformInt(*shader, "MainImage"), 2 + main.textureUnit);
    EXPECT_EQ(UniformInt(*shader, "SecondImage"), 2 + second.textureUnit);
    EXPECT_EQ(BoundTexture(GL_TEXTURE2 + static_cast<GLenum>(main.textureUnit)), before);

    // Binds each stored texture to its sampler's unit, GL_TEXTURE2 + textureUnit.
    shader->BindTextures();
    EXPECT_EQ(BoundTexture(GL_TEXTURE2 + static_cast<GLenum>(main.textureUnit)), static_cast<GLint>(red->GetHandle()));
    EXPECT_EQ(BoundTexture(GL_TEXTURE2 + static_cast<GLenum>(second.textureUnit)),
              static_cast<GLint>(blue->GetHandle()));

    // The current shader binds a new texture at once.
    qel::Graphics::GetEngineState().shader = shader;
    auto green = std::make_shared<ImageTexture>(1, 1, 4, PixelFormat::U8);
    shader->SetUniform("MainImage", green);
    EXPECT_EQ(BoundTexture(GL_TEXTURE2 + static_cast<GLenum>(main.textureUnit)),
              static_cast<GLint>(green->GetHandle()));
}

TEST_F(ShaderTest, SettersAddressTheProgramAndIgnoreMissingNames)
{
    Shader shader(kVertex, kFragment);
    EXPECT_TRUE(shader.HasUniform("MulColor"));
    EXPECT_FALSE(shader.HasUniform("Unused")); // optimised out
    EXPECT_FALSE(shader.HasUniform("Nowhere"));
    EXPECT_GE(shader.GetAttributeLocation("VertexTexCoords"), 0); // 15 characters, kept whole
    EXPECT_EQ(shader.GetAttributeLocation("Nowhere"), -1);

    // Float uniforms come back exactly, so plain equality is used.
    shader.SetUniform("Gain", 2.5f);
    shader.SetUniform("MulColor", qel::Vector<float, 4>{{0.1f, 0.2f, 0.3f, 0.4f}});
    qel::Matrix4 m = qel::Matrix4::Translation({{7, 8, 9}});
    shader.SetUniform("Transform", m);
    const auto getUniform = Proc<PFNGLGETUNIFORMFVPROC>("glGetUniformfv");
    float gain = 0, colour[4] = {}, matrix[16] = {};
    getUniform(shader.GetHandle(), shader.GetUniforms().at("Gain").location, &gain);
    getUniform(shader.GetHandle(), shader.GetUniforms().at("MulColor").location, colour);
    getUniform(shader.GetHandle(), shader.GetUniforms().at("Transform").location, matrix);
    EXPECT_EQ(gain, 2.5f);
    EXPECT_EQ(colour[2], 0.3f);
    // OpenGL returns column-major: the translation arrives in values 12..14.
    EXPECT_EQ(matrix[12], 7.0f);
    EXPECT_EQ(matrix[14], 9.0f);
    // Index 3 is row 3 of column 0. A row-major upload would have put the x translation 7 here.
    EXPECT_EQ(matrix[3], 0.0f);

    // All four setters on a missing name must reach no failing GL call, so GetError still reports
    // nothing afterwards.
    shader.SetUniform("Nowhere", 1.0f);
    shader.SetUniform("Nowhere", true);
    shader.SetUniform("Nowhere", m);
    EXPECT_EQ(qel::gl::Get().GetError(), static_cast<GLenum>(GL_NO_ERROR));
    shader.SetUniform("Nowhere", std::make_shared<ImageTexture>(1, 1, 1, PixelFormat::U8));
    qel::CloseLog();
    const std::string log = LogText();
    const std::string warning = "Attempted to access a shader uniform that doesn't exist: \"Nowhere\"";
    EXPECT_NE(log.find(warning), std::string::npos) << log;
    // find and rfind agree only if the warning appears once, although four calls used the missing
    // name.
    EXPECT_EQ(log.find(warning), log.rfind(warning)) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log; // "Log start" and the warning
}

TEST_F(ShaderTest, ProgramIsReleasedOnlyWhileTheEngineIsLoaded)
{
    // Marked not loaded, the destructor must skip glDeleteProgram, so the program outlives the
    // Shader.
    qel::Graphics::GetEngineState().loadState = qel::Graphics::LoadState::NotLoaded;
    std::uint32_t kept = 0;
    {
        const Shader shader(kVertex, kFragment);
        kept = shader.GetHandle();
    }
    EXPECT_EQ(sondrake::test::CallCounts::Of("glDeleteProgram"), 0);
    const auto deleteProgram = Proc<PFNGLDELETEPROGRAMPROC>("glDeleteProgram");
    deleteProgram(kept); // the test's own clean-up
    qel::Graphics::GetEngineState().loadState = qel::Graphics::LoadState::Loaded;
    { const Shader shader(kVertex, kFragment); }
    // Loaded again, the second Shader's destructor deletes its program. The expected 1 means the
    // direct call through Proc above is not counted.
    EXPECT_EQ(sondrake::test::CallCounts::Of("glDeleteProgram"), 1);
}

TEST_F(ShaderTest, LongNamesAreCutToFifteenCharacters)
{
    const char* vertex = "#version 330 core\nin vec2 AVeryLongAttributeName;\n"
                         "void main() { gl_Position = vec4(AVeryLongAttributeName, 0.0, 1.0); }\n";
    const char* fragment = "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    const Shader shader(vertex, fragment);
    ASSERT_EQ(shader.GetAttributes().size(), 1u);
    // The stored name is the first 15 characters of AVeryLongAttributeName.
    EXPECT_EQ(shader.GetAttributes().begin()->first, "AVeryLongAttrib");
    EXPECT_EQ(shader.GetAttributeLocation("AVeryLongAttrib"), -1); // no such name in the program
}

} // namespace
