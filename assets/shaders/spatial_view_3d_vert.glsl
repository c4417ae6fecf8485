#version 430 core
// The heat map's relief vertex stage: a flat, finely tessellated mesh in the
// scanner grid's world millimetres. Each vertex samples its cell's value in
// MainImage (nearest) and rises by the value's place between MinValue and
// MaxValue, clamped, times 40 mm. A vertex without a sample (NaN) stays on
// the bed and tells the fragment stage to leave it out.
in vec3 VertexPosition;
in vec4 VertexColor;
in vec2 VertexTexCoords;

uniform mat4 Transform;
uniform sampler2D MainImage;
uniform float MinValue;
uniform float MaxValue;

out vec4 vertexColor;
out vec2 texCoords;
out float hasSample;

const float kReliefHeight = 40.0;

void main()
{
    ivec2 size = textureSize(MainImage, 0);
    ivec2 cell = clamp(ivec2(floor(VertexTexCoords * vec2(size))), ivec2(0), size - 1);
    float value = texelFetch(MainImage, cell, 0).r;
    float height = 0.0;
    hasSample = 0.0;
    if (!(isnan(value) || isinf(value))) {
        float span = MaxValue - MinValue;
        height = (span > 0.0 ? clamp((value - MinValue) / span, 0.0, 1.0) : 0.0) * kReliefHeight;
        hasSample = 1.0;
    }
    vertexColor = VertexColor;
    texCoords = VertexTexCoords;
    gl_Position = Transform * vec4(VertexPosition.xy, VertexPosition.z + height, 1.0);
}
