#pragma once

#include "SDX/Base/Vector.hpp"
#include "SDX/Graphics/Matrix4.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qel {

class ImageTexture;

// One linked OpenGL program with its active attributes and uniforms by name.
// Sampler uniforms get numbers 0, 1, 2 ... in active-uniform order, each
// served by texture unit 2 + its number (unit 0 belongs to the drawing state,
// unit 1 to texture creation); a sampler remembers the texture given to it
// and binds it whenever the program becomes current (BindTextures).
//
// Names are read through a 16-byte buffer: names past 15 characters are
// recorded cut short ("VertexTexCoords" has exactly 15).
// The program is released by the destructor only while the engine is loaded.
class Shader final {
public:
    struct Uniform {
        int index = 0;
        int location = -1;
        std::uint32_t type = 0;
        int textureUnit = -1; // sampler number, -1 for non-samplers
        std::shared_ptr<ImageTexture> texture;
    };
    struct Attribute {
        int index = 0;
        int location = -1;
        std::uint32_t type = 0;
    };

    // Compiles and links. Failures raise qel::Error whose text is the
    // driver's info log; no OpenGL object of the attempt stays alive.
    Shader(std::string_view vertexSource, std::string_view fragmentSource);
    ~Shader();

    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;

    bool HasUniform(const std::string& name) const;
    // -1 when the program has no such active attribute.
    int GetAttributeLocation(const std::string& name) const;

    // The program is addressed directly, current or not. A name the program
    // lacks is ignored silently (OpenGL ignores location -1).
    void SetUniform(const std::string& name, bool value);
    void SetUniform(const std::string& name, float value);
    void SetUniform(const std::string& name, Vector<float, 4> value);
    void SetUniform(const std::string& name, const Matrix4& value);
    // Keeps the texture in the sampler and binds it at once when this is the
    // current shader; a name the program lacks logs one warning. The texture
    // must not be null.
    void SetUniform(const std::string& name, std::shared_ptr<ImageTexture> texture);

    // Binds the texture of every sampler that holds one to its unit.
    void BindTextures() const;

    std::uint32_t GetHandle() const noexcept { return program_; }
    const std::unordered_map<std::string, Uniform>& GetUniforms() const noexcept { return uniforms_; }
    const std::unordered_map<std::string, Attribute>& GetAttributes() const noexcept { return attributes_; }

private:
    int LocationOf(const std::string& name) const;

    std::uint32_t program_ = 0;
    std::unordered_map<std::string, Uniform> uniforms_;
    std::unordered_map<std::string, Attribute> attributes_;
};

} // namespace qel
