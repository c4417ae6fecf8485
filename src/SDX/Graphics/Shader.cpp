/*
 * Compiles a vertex and a fragment shader, links them into a GL program, and records each active
 * attribute and uniform by name with its index, location and type. Each 2D sampler gets its own
 * unit number in enumeration order, bound at GL_TEXTURE2 plus that number. Uniform setters write
 * through the ProgramUniform calls, so the program need not be bound. A texture given to a sampler
 * is bound at once only when this is the engine's current shader, and BindTextures binds every
 * stored texture again.
 */
#include "SDX/Graphics/Shader.hpp"

#include "SDX/Graphics/GL.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Graphics/EngineState.hpp"
#include "SDX/Graphics/Texture.hpp"

#include <algorithm>
#include <limits>

namespace qel {

namespace {

// The names the engine reads are at most 15 characters long.
constexpr GLsizei kNameBuffer = 16;

// Asks for the log length, reads at most that much, then trims to the count GL reports written,
// which excludes the terminating null; a length of 0 yields an empty string.
std::string ShaderInfoLog(GLuint shader)
{
    const auto& gl = gl::Get();
    GLint length = 0;
    gl.GetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(std::max(length, 0)), '\0');
    GLsizei written = 0;
    if (length > 0)
        gl.GetShaderInfoLog(shader, length, &written, log.data());
    log.resize(static_cast<std::size_t>(std::max(written, 0)));
    return log;
}

// Same steps as ShaderInfoLog, for a program object.
std::string ProgramInfoLog(GLuint program)
{
    const auto& gl = gl::Get();
    GLint length = 0;
    gl.GetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(std::max(length, 0)), '\0');
    GLsizei written = 0;
    if (length > 0)
        gl.GetProgramInfoLog(program, length, &written, log.data());
    log.resize(static_cast<std::size_t>(std::max(written, 0)));
    return log;
}

// The compiled shader, or 0 with its info log in log.
GLuint Compile(GLenum kind, std::string_view source, std::string& log)
{
    // ShaderSource takes a GLint length, so a larger source could not be passed without
    // overflowing the cast below.
    if (source.size() > static_cast<std::size_t>(std::numeric_limits<GLint>::max())) {
        log = "shader source too large";
        return 0;
    }
    const auto& gl = gl::Get();
    const GLuint shader = gl.CreateShader(kind);
    const GLchar* text = source.data();
    const GLint length = static_cast<GLint>(source.size());
    // The explicit length means the source need not end in a null, which a string_view does not
    // promise.
    gl.ShaderSource(shader, 1, &text, &length);
    gl.CompileShader(shader);
    GLint status = GL_FALSE;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE)
        return shader;
    log = ShaderInfoLog(shader);
    // A failed shader is deleted here, so callers get either a compiled handle or 0.
    gl.DeleteShader(shader);
    return 0;
}

} // namespace

Shader::Shader(std::string_view vertexSource, std::string_view fragmentSource)
{
    const auto& gl = gl::Get();
    std::string log;
    const GLuint vertex = Compile(GL_VERTEX_SHADER, vertexSource, log);
    if (vertex == 0) {
        LogError("Vertex shader compilation failed with the following error:\n{}", log);
        throw Error(log);
    }
    const GLuint fragment = Compile(GL_FRAGMENT_SHADER, fragmentSource, log);
    if (fragment == 0) {
        // The compiled vertex shader is deleted before throwing, so a failed fragment compile
        // leaves no shader object behind.
        gl.DeleteShader(vertex);
        throw Error(log);
    }
    const GLuint program = gl.CreateProgram();
    gl.AttachShader(program, vertex);
    gl.AttachShader(program, fragment);
    gl.LinkProgram(program);
    // Attached shaders live on with the program; deleting them now lets the
    // program's deletion release them.
    gl.DeleteShader(vertex);
    gl.DeleteShader(fragment);
    GLint status = GL_FALSE;
    gl.GetProgramiv(program, GL_LINK_STATUS, &status);
    if (status != GL_TRUE) {
        log = ProgramInfoLog(program);
        // Deleting the program also releases the two shaders flagged for deletion above.
        gl.DeleteProgram(program);
        throw Error(log);
    }
    program_ = program;

    GLint count = 0;
    gl.GetProgramiv(program_, GL_ACTIVE_ATTRIBUTES, &count);
    for (GLint i = 0; i < count; ++i) {
        // The 16-byte buffer holds up to 15 characters plus the null; longer names are cut short,
        // and the clamp keeps the key within the characters actually written.
        GLchar name[kNameBuffer] = {};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        gl.GetActiveAttrib(program_, static_cast<GLuint>(i), kNameBuffer, &length, &size, &type, name);
        const std::string key(name, static_cast<std::size_t>(std::clamp(length, 0, kNameBuffer - 1)));
        attributes_[key] = Attribute{i, gl.GetAttribLocation(program_, key.c_str()), type};
    }
    count = 0;
    gl.GetProgramiv(program_, GL_ACTIVE_UNIFORMS, &count);
    int samplers = 0;
    for (GLint i = 0; i < count; ++i) {
        GLchar name[kNameBuffer] = {};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        gl.GetActiveUniform(program_, static_cast<GLuint>(i), kNameBuffer, &length, &size, &type, name);
        const std::string key(name, static_cast<std::size_t>(std::clamp(length, 0, kNameBuffer - 1)));
        Uniform uniform;
        uniform.index = i;
        uniform.location = gl.GetUniformLocation(program_, key.c_str());
        uniform.type = type;
        // 2D samplers take units 0, 1, and so on in enumeration order; every other uniform gets
        // -1, which SetUniform and BindTextures read as not a sampler.
        uniform.textureUnit = type == GL_SAMPLER_2D ? samplers++ : -1;
        uniforms_[key] = std::move(uniform);
    }
}

Shader::~Shader()
{
    // The program is deleted only while the engine reports itself loaded; otherwise the handle is
    // left as it is.
    if (program_ != 0 && Graphics::IsLoaded())
        gl::Get().DeleteProgram(program_);
}

bool Shader::HasUniform(const std::string& name) const
{
    const auto found = uniforms_.find(name);
    // A uniform that GL lists but whose location is -1 counts as absent.
    return found != uniforms_.end() && found->second.location != -1;
}

int Shader::GetAttributeLocation(const std::string& name) const
{
    const auto found = attributes_.find(name);
    return found == attributes_.end() ? -1 : found->second.location;
}

int Shader::LocationOf(const std::string& name) const
{
    const auto found = uniforms_.find(name);
    // Unknown names give -1, and GL ignores uniform writes to location -1, so the setters below
    // then change nothing.
    return found == uniforms_.end() ? -1 : found->second.location;
}

void Shader::SetUniform(const std::string& name, bool value)
{
    gl::Get().ProgramUniform1i(program_, LocationOf(name), value ? 1 : 0);
}

void Shader::SetUniform(const std::string& name, float value)
{
    gl::Get().ProgramUniform1f(program_, LocationOf(name), value);
}

void Shader::SetUniform(const std::string& name, Vector<float, 4> value)
{
    gl::Get().ProgramUniform4f(program_, LocationOf(name), value.x(), value.y(), value.z(), value.w());
}

void Shader::SetUniform(const std::string& name, const Matrix4& value)
{
    // Row-major values with transpose: the shader sees the same matrix.
    gl::Get().ProgramUniformMatrix4fv(program_, LocationOf(name), 1, GL_TRUE, value.m.data());
}

void Shader::SetUniform(const std::string& name, std::shared_ptr<ImageTexture> texture)
{
    const auto found = uniforms_.find(name);
    if (found == uniforms_.end()) {
        LogWarning(fmt::format("Attempted to access a shader uniform that doesn't exist: \"{}\"", name));
        return;
    }
    Verify(texture != nullptr, "A null texture was given to a shader sampler");
    Uniform& uniform = found->second;
    if (uniform.textureUnit < 0)
        throw Error(fmt::format("shader uniform \"{}\" is not a sampler", name));
    const auto& gl = gl::Get();
    // The unit is written to the program only when the sampler gets its first texture; later
    // textures reuse it, e.g. the second sampler (unit 1) reads from GL_TEXTURE3.
    if (!uniform.texture)
        gl.ProgramUniform1i(program_, uniform.location, uniform.textureUnit + 2);
    uniform.texture = std::move(texture);
    // Unless this shader is the engine's current one, the texture is only stored, for
    // BindTextures.
    if (Graphics::GetShader().get() == this) {
        gl.ActiveTexture(static_cast<GLenum>(GL_TEXTURE2 + uniform.textureUnit));
        gl.BindTexture(GL_TEXTURE_2D, uniform.texture->GetHandle());
    }
}

void Shader::BindTextures() const
{
    const auto& gl = gl::Get();
    // Samplers without a texture are skipped, and the active texture unit is left at the last one
    // bound.
    for (const auto& [name, uniform] : uniforms_) {
        if (uniform.textureUnit < 0 || !uniform.texture)
            continue;
        gl.ActiveTexture(static_cast<GLenum>(GL_TEXTURE2 + uniform.textureUnit));
        gl.BindTexture(GL_TEXTURE_2D, uniform.texture->GetHandle());
    }
}

} // namespace qel
