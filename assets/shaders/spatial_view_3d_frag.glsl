#version 430 core
// The relief's fragment stage: the colours of the flat heat map (six-stop
// ramp, clamped; bilinear between sampled cell centres with Interpolation),
// and nothing where the cell or the vertices around it have no sample.
in vec4 vertexColor;
in vec2 texCoords;
in float hasSample;

uniform sampler2D MainImage;
uniform vec4 MulColor;
uniform float MinValue;
uniform float MaxValue;
uniform bool Interpolation;

out vec4 fragColor;

const vec3 kRamp[6] = vec3[6](vec3(0.0, 0.0, 1.0), vec3(0.0, 1.0, 1.0), vec3(0.0, 1.0, 0.0),
                              vec3(1.0, 1.0, 0.0), vec3(1.0, 0.0, 0.0), vec3(1.0, 0.0, 128.0 / 255.0));

bool NoSample(float v)
{
    return isnan(v) || isinf(v);
}

vec3 RampColor(float value)
{
    float span = MaxValue - MinValue;
    float t = span > 0.0 ? clamp((value - MinValue) / span, 0.0, 1.0) : 0.0;
    float x = t * 5.0;
    int i = min(int(floor(x)), 4);
    return mix(kRamp[i], kRamp[i + 1], x - float(i));
}

float Fetch(ivec2 cell, ivec2 size)
{
    return texelFetch(MainImage, clamp(cell, ivec2(0), size - 1), 0).r;
}

void main()
{
    if (hasSample < 0.999)
        discard;
    ivec2 size = textureSize(MainImage, 0);
    vec2 texel = texCoords * vec2(size);
    float value = Fetch(ivec2(floor(texel)), size);
    if (NoSample(value))
        discard;
    if (Interpolation) {
        vec2 p = texel - 0.5;
        ivec2 base = ivec2(floor(p));
        vec2 f = p - vec2(base);
        float sum = 0.0;
        float weights = 0.0;
        for (int j = 0; j < 2; ++j) {
            for (int i = 0; i < 2; ++i) {
                float v = Fetch(base + ivec2(i, j), size);
                float w = (i == 1 ? f.x : 1.0 - f.x) * (j == 1 ? f.y : 1.0 - f.y);
                if (!NoSample(v)) {
                    sum += v * w;
                    weights += w;
                }
            }
        }
        if (weights > 0.0)
            value = sum / weights;
    }
    fragColor = vec4(RampColor(value), 1.0) * vertexColor * MulColor;
}
