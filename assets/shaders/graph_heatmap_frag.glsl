#version 430 core
// The colour scale's six-stop ramp (blue, cyan, green, yellow, red, purple)
// at the line's level, evenly spaced from MinY to MaxY.
in float level;
in float alpha;

out vec4 fragColor;

const vec3 ramp[6] = vec3[6](
    vec3(0.0, 0.0, 1.0),
    vec3(0.0, 1.0, 1.0),
    vec3(0.0, 1.0, 0.0),
    vec3(1.0, 1.0, 0.0),
    vec3(1.0, 0.0, 0.0),
    vec3(1.0, 0.0, 128.0 / 255.0));

void main()
{
    float place = clamp(level, 0.0, 1.0) * 5.0;
    int lower = min(int(floor(place)), 4);
    fragColor = vec4(mix(ramp[lower], ramp[lower + 1], place - float(lower)), alpha);
}
