#version 430 core
// The heat map's flat fragment stage. MainImage holds one amplitude per data
// cell in its red channel, NaN where the cell has no sample; Neighbours holds
// for every cell corner the four cells that meet there (texel (i, j): cells
// (i - 1, j - 1), (i, j - 1), (i - 1, j), (i, j), clamped to the grid), so
// that a fragment reads the cells it blends between in one fetch: a
// software renderer pays for every fetch of every fragment. The value runs
// through the colour scale's six-stop ramp from MinValue to MaxValue,
// clamped at both ends. A cell without a sample is transparent, so the
// scanner grid under it shows. With Interpolation the colour blends
// bilinearly between the centres of the neighbouring cells that have a
// sample; without it every cell is one flat colour.
// The relief of the 3-D view uses the same stage with RELIEF defined: its
// vertex stage also says where the vertices around a fragment have no
// sample, and such fragments are left out as well.
in vec4 vertexColor;
in vec2 texCoords;
#ifdef RELIEF
in float hasSample;
#endif

uniform sampler2D MainImage;
uniform sampler2D Neighbours;
uniform vec4 MulColor;
uniform float MinValue;
uniform float MaxValue;
uniform bool Interpolation;

out vec4 fragColor;

// The same stops as the plot palette's ramp.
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

void main()
{
#ifdef RELIEF
    if (hasSample < 0.999)
        discard;
#endif
    ivec2 size = textureSize(MainImage, 0);
    vec2 texel = texCoords * vec2(size);
    // The corner below and left of the fragment's centre: the cells
    // around it are those the blend weighs; the fragment's own cell is the
    // one of them on its side of both mid-lines.
    vec2 p = texel - 0.5;
    vec2 base = floor(p);
    vec2 f = p - base;
    vec4 around = texelFetch(Neighbours, clamp(ivec2(base) + 1, ivec2(0), size), 0);
    bvec2 upper = greaterThanEqual(f, vec2(0.5));
    float value = upper.y ? (upper.x ? around.w : around.z) : (upper.x ? around.y : around.x);
    if (NoSample(value))
        discard;
    if (Interpolation) {
        float sum = 0.0;
        float weights = 0.0;
        for (int j = 0; j < 2; ++j) {
            for (int i = 0; i < 2; ++i) {
                float v = around[j * 2 + i];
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
