// The series meshes of the spectrum graph byte for byte: random point sets
// under random views, each reduced to a digest of what the graph uploaded
// (vertex buffers and the indices drawn) and compared with digests recorded
// from the rebuild as it stood before its column thinning became a function
// of its own. The plot rectangle comes from the layout, so a change of the
// default font or of the bands changes rows too. A mismatch prints the rows
// the code makes now; replace them only for a change that is meant to alter
// the meshes, and say why.
#include "GraphTestSupport.hpp"

#include "SDX/Graphics/GL.hpp"
#include "SDX/Graphics/Mesh.hpp"
#include "SDX/Graphics/Plot/Graph.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using qel::Graph;
using qel::GraphSeriesScale;
using qel::Mesh;
using sondrake::test::GraphTest;

// A small deterministic generator (no library distribution, whose output
// may differ between standard libraries).
struct Lcg {
    // The whole generator state. Each Bits call advances it once, so the order of draws in Build
    // fixes every scene: an added, removed or reordered draw shifts every later choice and changes
    // the recorded rows.
    std::uint32_t state;
    std::uint32_t Bits()
    {
        // A linear congruential step modulo 2^32. Unsigned wrap-around is defined behaviour, so
        // the sequence is the same with every compiler and standard library.
        state = state * 1664525u + 1013904223u;
        // Drops the low 8 bits, which have the shortest periods in a power-of-two modulus, and
        // keeps 24 bits in 0..2^24 − 1.
        return state >> 8;
    }
    // Divides 24 bits by 2^24, so the result lies in [0, 1) and 1 is never returned. A float holds
    // 24 bits of significand, so each value converts exactly.
    float Unit() { return static_cast<float>(Bits()) / static_cast<float>(1u << 24); }
    // The remainder of one draw, so n must be nonzero.
    std::uint32_t Below(std::uint32_t n) { return Bits() % n; }
    template <typename T, std::size_t N>
    T Pick(const std::array<T, N>& choices)
    {
        // One Below draw sized by the array's length; for example, a pick from 7 counts takes
        // Bits() % 7.
        return choices[Below(static_cast<std::uint32_t>(N))];
    }
};

// The 64-bit FNV-1a hash. Each byte is xored in before the multiply, so every input bit and the
// order of the bytes change the result.
struct Fnv {
    std::uint64_t hash = 1469598103934665603ull;
    void Add(const void* data, std::size_t bytes)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < bytes; ++i) {
            hash ^= p[i];
            hash *= 1099511628211ull;
        }
    }
    template <typename T>
    void Add(const T& value)
    {
        // Hashes the object's bytes as they lie in memory, so the width of the type (a bool flag,
        // the primitive value) is part of the digest.
        Add(&value, sizeof value);
    }
};

// What the graph uploaded for its series, summed over them, and a digest
// of the bytes.
struct Row {
    // Sums over both series. The vertex fields count buffer capacity, and the index fields count
    // only the drawn range (see AddMesh).
    std::uint64_t lineVertices = 0;
    std::uint64_t lineIndices = 0;
    std::uint64_t fillVertices = 0;
    std::uint64_t fillIndices = 0;
    // The hash over presence flags, primitives, vertex bytes and drawn indices, in the order Draw
    // visits them.
    std::uint64_t digest = 0;

    // Compares all five fields, so a row matches only if its counts and its digest are both equal.
    friend bool operator==(const Row&, const Row&) = default;
};

std::string Print(const Row& row)
{
    // Prints a row in the same form as the entries in Recorded, trailing comma included, so the
    // failure output can be pasted into the table.
    return "{" + std::to_string(row.lineVertices) + ", " + std::to_string(row.lineIndices) + ", " +
           std::to_string(row.fillVertices) + ", " + std::to_string(row.fillIndices) + ", 0x" + [&] {
               // Sixteen hex digits and the terminator.
               char text[17];
               // Zero-padding keeps the leading zeros of digests such as 0x0497ad0a66172140.
               std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(row.digest));
               return std::string(text);
           }() + "ull},";
}

using Proc = void (*)(GLenum, GLintptr, GLsizeiptr, void*);

// The mesh's whole vertex buffer and the indices of its draw range, read
// back from the context.
void AddMesh(Fnv& fnv, const std::shared_ptr<Mesh>& mesh, std::uint64_t& vertices, std::uint64_t& indices)
{
    // A null mesh still adds one flag, so which meshes exist shows in the digest even when all the
    // counts are zero.
    fnv.Add(mesh != nullptr);
    if (!mesh)
        return;
    // Reads back what the context actually holds, not what the graph meant to upload. The function
    // is looked up through the headless context.
    const auto get = reinterpret_cast<Proc>(sondrake::test::HeadlessGL::GetProcAddress("glGetBufferSubData"));
    // The reads below target whatever is bound to GL_ARRAY_BUFFER and GL_ELEMENT_ARRAY_BUFFER, so
    // the mesh is bound first.
    mesh->Bind();
    // The whole vertex buffer, including any unused tail, enters the digest.
    std::vector<unsigned char> bytes(mesh->GetVertexBufferBytes());
    get(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes.size()), bytes.data());
    // Indices are read as 4-byte values from the draw range only. For example, a draw starting at
    // index 100 with a count of 50 reads bytes 400 to 599.
    std::vector<std::uint32_t> drawn(mesh->GetDrawCount());
    get(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLintptr>(mesh->GetDrawFirst()) * 4,
        static_cast<GLsizeiptr>(drawn.size() * 4), drawn.data());
    // The primitive is hashed too, so a change of primitive type alone alters the digest.
    fnv.Add(mesh->GetPrimitive());
    fnv.Add(bytes.data(), bytes.size());
    fnv.Add(drawn.data(), drawn.size() * 4);
    // Capacity rather than used vertices, which matches the whole-buffer read above.
    vertices += mesh->GetVertexCapacity();
    indices += drawn.size();
}

// One random graph: size, one or two series (scale, held values, shape of
// the data), shown range (automatic or zoomed, linear or logarithmic) and
// amplitude extent, chosen to reach every branch of the thinning: dense and
// sparse columns, points off either side, gaps, a log axis over 0 Hz, a
// negative step, extents that leave no columns at all.
struct Scene {
    Graph graph;
    // The held levels of each series, kept in the scene beside the graph so they live as long as
    // it does.
    std::vector<std::vector<float>> values;
};

void Build(Scene& scene, std::uint32_t seed)
{
    // Each seed gets its own generator, so scenes are independent of one another. Seed 0 starts
    // from state 17.
    Lcg r{seed * 2654435761u + 17u};
    Graph& g = scene.graph;
    // One width in four is 40 to 199 px and the rest are 200 to 1599 px. The narrow ones drive the
    // layout into its fallbacks.
    const float width = r.Below(4) == 0 ? 40.0f + float(r.Below(160)) : 200.0f + float(r.Below(1400));
    // One height in five is 40 to 119 px and the rest are 150 to 699 px.
    const float height = r.Below(5) == 0 ? 40.0f + float(r.Below(80)) : 150.0f + float(r.Below(550));
    g.SetSize({{width, height}});
    g.SetTitle("Spectrum");
    g.SetXAxisName("Frequency");
    g.SetXAxisUnit("MHz");
    g.SetYAxisName("Level");
    g.SetYAxisUnit("dBm");

    const int seriesCount = 1 + static_cast<int>(r.Below(2));
    float lowest = 0.0f;
    float highest = 0.0f;
    for (int s = 0; s < seriesCount; ++s) {
        // From 2 points up to 30000, far more than any plot is wide in pixels.
        const std::uint64_t count = r.Pick(std::array<std::uint64_t, 7>{2, 3, 57, 700, 4001, 20001, 30000});
        // Below(3) is 0 in a third of the draws, and then the start stays exactly on the picked
        // base, such as 0 Hz. The base array lists 0 twice, which doubles its chance.
        const float start = r.Pick(std::array<float, 5>{0.0f, -50.0f, 0.001f, 1.0f, 0.0f}) + float(r.Below(3)) * r.Unit() * 900.0f;
        // Between 0.5 and 1.5 times the base; for example, 2.5 × (0.5 + 0.25) = 1.875.
        float step = r.Pick(std::array<float, 4>{1.0f, 0.1f, 0.013f, 2.5f}) * (0.5f + r.Unit());
        // One series in twelve runs backwards, so its X values fall.
        if (r.Below(12) == 0)
            step = -step;
        // Now and then fewer values than the scale names.
        const std::uint64_t held = r.Below(8) == 0 ? count / 2 + 1 : count;
        std::vector<float>& v = scene.values.emplace_back(held);
        // Seven shapes; draw 6 falls to the default ramp.
        const std::uint32_t shape = r.Below(7);
        // A floor in [−100, −40).
        const float floor = -100.0f + 60.0f * r.Unit();
        for (std::uint64_t i = 0; i < held; ++i) {
            float level = floor;
            switch (shape) {
            case 0: level = floor + 50.0f * r.Unit(); break; // noise
            // Peaks 60 dB up every 50 points in the first series and every 87 in the second, at
            // remainder 7.
            case 1: level = i % (50 + s * 37) == 7 ? floor + 60.0f : floor + 3.0f * r.Unit(); break; // carriers
            case 2: break; // flat
            // Runs of 40 NaN levels in every 200 points make the gaps.
            case 3: level = (i / 40) % 5 == 2 ? std::numeric_limits<float>::quiet_NaN() : floor + 30.0f * r.Unit(); break;
            case 4: level = floor + float((i * 7) % 60); break; // saw tooth
            // Infinite levels at indices 5, 3006, 6007 and so on.
            case 5: level = i % 3001 == 5 ? std::numeric_limits<float>::infinity() : floor + 10.0f * r.Unit(); break;
            default: level = floor + 40.0f * float(i % 400) / 400.0f; break; // ramps
            }
            v[i] = level;
        }
        // Over the series, the lowest floor and the highest floor + 60, which bounds every finite
        // level the shapes make.
        lowest = s == 0 ? floor : std::min(lowest, floor);
        highest = s == 0 ? floor + 60.0f : std::max(highest, floor + 60.0f);
        // Ids 1 and 2, the only ones Draw visits.
        const int id = s + 1;
        g.AddSeries(id, "Probe " + std::to_string(id), {{1.0f, 1.0f - 0.5f * float(s), 0.0f, 1.0f}});
        g.SetSeriesData(id, GraphSeriesScale{start, step, count}, v);
    }

    // The X extent comes from series 1 alone. With a negative step b is below a, hence the min and
    // max. Count is at least 2, so count − 1 ≥ 1.
    const GraphSeriesScale first = g.GetSeriesScale(1);
    const float a = first.start;
    const float b = first.start + float(first.count - 1) * first.step;
    const float dataMin = std::min(a, b);
    const float dataMax = std::max(a, b);
    g.SetDataXMin(dataMin);
    g.SetDataXMax(dataMax);
    // Four draws in six take the padded extent.
    switch (r.Below(6)) {
    case 0: // the amplitude extent cuts the data
        g.SetDataYMin(lowest + 15.0f);
        g.SetDataYMax(highest - 20.0f);
        break;
    case 1: // one level: no shown amplitude range
        g.SetDataYMin(-50.0f);
        g.SetDataYMax(-50.0f);
        break;
    default:
        g.SetDataYMin(lowest - 5.0f);
        g.SetDataYMax(highest + 5.0f);
        break;
    }
    // Three scenes in ten use a logarithmic X axis.
    g.SetLogX(r.Below(10) < 3);
    // Two scenes in three are zoomed.
    if (r.Below(3) != 0) {
        // Zoomed: anywhere from a handful of points to more than the data.
        const float span = dataMax - dataMin;
        // Starts anywhere from 10 % left of the data to 10 % past its end.
        const float from = dataMin + span * (r.Unit() * 1.2f - 0.1f);
        // Shows from 0.4 % to 150 % of the data span.
        const float shown = span * r.Pick(std::array<float, 6>{0.004f, 0.03f, 0.1f, 0.3f, 0.8f, 1.5f});
        // Automatic range is switched off first; while it is on, the shown range follows the data
        // extent.
        g.SetAutoRange(false);
        g.SetXMin(from);
        g.SetXMax(from + shown);
    }
}

// Reuses GraphTest's frame setup and headless context.
class GraphSeriesMeshTest : public GraphTest {
protected:
    Row Draw(Scene& scene)
    {
        // One full frame per scene, so the meshes are uploaded before they are read back.
        BeginFrame();
        scene.graph.Draw();
        // Flushes pending draws, then resets the canvas so the next scene starts clean.
        qel::Graphics::Flush();
        qel::Graphics::ResetCanvas();
        Row row;
        Fnv fnv;
        // Both ids are always visited, and a missing second series adds a false flag.
        for (int id = 1; id <= 2; ++id) {
            const qel::GraphSeries* series = scene.graph.FindSeries(id);
            fnv.Add(series != nullptr);
            if (!series)
                continue;
            // The line mesh and the fill mesh go into separate totals. Fill indices only appear
            // for series that were thinned into spans.
            AddMesh(fnv, series->mesh, row.lineVertices, row.lineIndices);
            AddMesh(fnv, series->fill, row.fillVertices, row.fillIndices);
        }
        row.digest = fnv.hash;
        return row;
    }
};

// Recorded from the rebuild before the split; see the head of the file.
const std::vector<Row>& Recorded()
{
    // Indexed by seed. Rows with zero counts can share one digest (scenes 13, 49 and 155), since
    // then only presence flags enter it.
    static const std::vector<Row> rows{
        {280, 280, 816, 1224, 0xa850d294193a277dull}, // 0
        {699, 1394, 0, 0, 0x291f4482aebf2c81ull}, // 1
        {6, 8, 0, 0, 0x15da497f007e5d37ull}, // 2
        {20058, 40112, 0, 0, 0x0497ad0a66172140ull}, // 3
        {57, 112, 0, 0, 0x7ab89cb7812a06a8ull}, // 4
        {18, 18, 0, 0, 0xe04a2c177578c7bfull}, // 5
        {128, 254, 0, 0, 0x988cee1c30e5a887ull}, // 6
        {57, 112, 0, 0, 0x700d401ab5f2c916ull}, // 7
        {816, 816, 1624, 2436, 0x9b91218af9d09f0aull}, // 8
        {1074, 1074, 4, 6, 0x3a207f22d31b030eull}, // 9
        {2, 2, 0, 0, 0xe72ec26be00bd09eull}, // 10
        {248, 244, 176, 264, 0xb9d26a17e63eeb52ull}, // 11
        {57, 112, 0, 0, 0xbdcc5c99db7ede96ull}, // 12
        {0, 0, 0, 0, 0x91599a98306c74a2ull}, // 13
        {4001, 7994, 0, 0, 0xe99053e8f686deb6ull}, // 14
        {28, 52, 0, 0, 0xbf5a4246c2794b99ull}, // 15
        {906, 1810, 0, 0, 0xba7549bac3ffe112ull}, // 16
        {1551, 1550, 3096, 4644, 0x53482dd42e53483dull}, // 17
        {3, 4, 0, 0, 0xdb02c9ffddf96ea5ull}, // 18
        {2858, 5608, 208, 312, 0x9dc9d7bbaa735d6aull}, // 19
        {33991, 67958, 0, 0, 0x4a939ff956d24434ull}, // 20
        {2, 2, 0, 0, 0x65d020eeab819597ull}, // 21
        {724, 744, 1672, 2508, 0x4b3cc80428849fc0ull}, // 22
        {22, 40, 0, 0, 0x02d35c2a491a28e1ull}, // 23
        {2, 2, 0, 0, 0x557b7c2f5e917388ull}, // 24
        {4701, 9398, 0, 0, 0x56bc8b8f9fd682e6ull}, // 25
        {13, 20, 0, 0, 0x3c172069dd5897bfull}, // 26
        {328, 320, 1216, 1824, 0x025bbc146c5d40fcull}, // 27
        {8002, 16000, 0, 0, 0x3a582619adfd3fb4ull}, // 28
        {3, 4, 0, 0, 0xf42d7244c80d9093ull}, // 29
        {207, 206, 752, 1128, 0x4e6f26a744b4c89bull}, // 30
        {216, 428, 0, 0, 0x0cb17878980d3b65ull}, // 31
        {2, 2, 0, 0, 0x04eeaca29cd22a50ull}, // 32
        {2725, 4800, 1060, 1590, 0xdebaffbd9dca5965ull}, // 33
        {11, 18, 0, 0, 0xd6d8922028eaa61eull}, // 34
        {2312, 2314, 4, 6, 0xd4acc9cedf6d0817ull}, // 35
        {123, 204, 0, 0, 0x68f5a9f74d4e07c4ull}, // 36
        {5, 6, 0, 0, 0x3296df2eff024bf9ull}, // 37
        {15001, 30000, 0, 0, 0xacdd9578428cc46dull}, // 38
        {1298, 1994, 2316, 3474, 0xa8e0ef4be6c916d7ull}, // 39
        {10, 14, 0, 0, 0xa3498f60d23a5031ull}, // 40
        {474, 472, 1632, 2448, 0xaeeef3e42f8c79f2ull}, // 41
        {217, 430, 0, 0, 0xea872c5f9ff322c5ull}, // 42
        {30002, 60000, 0, 0, 0x19bf37f0f6cefb35ull}, // 43
        {722, 1064, 1428, 2142, 0x11fd25011a6ccba4ull}, // 44
        {207, 210, 0, 0, 0xa0ba4921c4e540efull}, // 45
        {144, 270, 0, 0, 0xccaed6a4ce911f9full}, // 46
        {215, 428, 0, 0, 0x53c02572a9a29ea0ull}, // 47
        {5, 6, 0, 0, 0x63eddeaa31b9a5a2ull}, // 48
        {0, 0, 0, 0, 0x91599a98306c74a2ull}, // 49
        {700, 1398, 0, 0, 0x64248a444171e714ull}, // 50
        {7, 10, 0, 0, 0x606d4ed1df40b0b0ull}, // 51
        {9997, 19984, 0, 0, 0x0a0519415c2c08bbull}, // 52
        {700, 1398, 0, 0, 0xc9b055ab3b3ee064ull}, // 53
        {461, 460, 916, 1374, 0x3f9ff03d6b6259d8ull}, // 54
        {431, 430, 1708, 2562, 0x084a087ac0da91daull}, // 55
        {3, 4, 0, 0, 0x044c602b8702c28dull}, // 56
        {760, 764, 2200, 3300, 0xc8f01861f7d98617ull}, // 57
        {265, 528, 0, 0, 0x48af9b091a2c6b94ull}, // 58
        {7, 10, 0, 0, 0x3c79bf77a679fc2full}, // 59
        {580, 704, 780, 1170, 0x31a59cac1355fe4cull}, // 60
        {8, 8, 0, 0, 0x08ac8e775f5c4410ull}, // 61
        {4, 4, 0, 0, 0x9a019a132923acaeull}, // 62
        {1917, 2118, 6052, 9078, 0x1a4ab8e8fe1294bdull}, // 63
        {15, 28, 0, 0, 0xd43a186b40cce8abull}, // 64
        {366, 364, 1372, 2058, 0x1ed6298d1ff6990aull}, // 65
        {118, 230, 0, 0, 0xabce8478b24b7b27ull}, // 66
        {2, 2, 0, 0, 0x05c82737afedd6cfull}, // 67
        {2011, 4018, 0, 0, 0xf7d9c875ceb17bd1ull}, // 68
        {7, 12, 0, 0, 0x5a2e3b06756afe37ull}, // 69
        {2, 2, 0, 0, 0xecab7066f70c5ec6ull}, // 70
        {902, 902, 1676, 2514, 0x397edb51f4407ff6ull}, // 71
        {2, 2, 0, 0, 0xbc00724c86e54fa7ull}, // 72
        {2, 2, 0, 0, 0x342ea3f25b3c2b81ull}, // 73
        {58, 58, 4, 6, 0x9ba2a92946b72190ull}, // 74
        {29, 56, 0, 0, 0x120240e4c9e253f8ull}, // 75
        {878, 880, 3388, 5082, 0x6e7dcaef3e07f0dbull}, // 76
        {1126, 2246, 0, 0, 0xe74a8f57666dfdd3ull}, // 77
        {3, 4, 0, 0, 0xc2ace6a174170949ull}, // 78
        {87, 170, 0, 0, 0x744e24ff17cb86c2ull}, // 79
        {757, 1510, 0, 0, 0xb5a2527dd68b8c5eull}, // 80
        {2, 2, 0, 0, 0xfd00788a90eb92f4ull}, // 81
        {241, 242, 928, 1392, 0x2c71356449b6b474ull}, // 82
        {8, 12, 0, 0, 0x11c95f288ea88b16ull}, // 83
        {2, 2, 0, 0, 0x2b95d3516afeb6e9ull}, // 84
        {585, 1166, 0, 0, 0x4270b564f81d03daull}, // 85
        {59, 114, 0, 0, 0x56a7e104d8d346d8ull}, // 86
        {16001, 31800, 0, 0, 0xa2fe0ed38ea30105ull}, // 87
        {562, 1114, 0, 0, 0x4de9c404d1186775ull}, // 88
        {2, 2, 0, 0, 0x2d53ab58309f5a8bull}, // 89
        {10001, 20000, 0, 0, 0x39aace9a11f28eb6ull}, // 90
        {58, 110, 0, 0, 0x0167961c9b39ef82ull}, // 91
        {2, 2, 0, 0, 0x9b2884b2f8f94037ull}, // 92
        {4000, 7998, 0, 0, 0x23682eb87f1d060cull}, // 93
        {97, 176, 0, 0, 0xd439ee442383f7d0ull}, // 94
        {1597, 1596, 6352, 9528, 0xf435d9444efd779full}, // 95
        {1569, 1568, 4636, 6954, 0x353f1711e57f55f0ull}, // 96
        {2, 2, 0, 0, 0x11a8e5a9edfec5f0ull}, // 97
        {3012, 6022, 0, 0, 0x18010609c897ba15ull}, // 98
        {6, 8, 0, 0, 0x7688f4ae3ba62290ull}, // 99
        {6, 8, 0, 0, 0x4cf02b66944e49f9ull}, // 100
        {3201, 6360, 0, 0, 0x003eeecb05914db7ull}, // 101
        {65, 120, 0, 0, 0x7f23396dc03db80bull}, // 102
        {908, 1812, 0, 0, 0xcff9ea521c8cfad1ull}, // 103
        {1346, 1346, 4632, 6948, 0xfceb556460ae1b58ull}, // 104
        {4, 4, 0, 0, 0x8719328f922e21d7ull}, // 105
        {130, 158, 388, 582, 0x0d0c0005b64a74bdull}, // 106
        {4001, 8000, 0, 0, 0xa0fbe4d996cd47a5ull}, // 107
        {7, 8, 0, 0, 0xe7f8a9a1fbd7f1cfull}, // 108
        {30000, 59998, 0, 0, 0x28fc00e74507e61full}, // 109
        {57, 112, 0, 0, 0xe4884eaa168bf28aull}, // 110
        {58, 110, 0, 0, 0xf91034fed2665cdaull}, // 111
        {165, 152, 576, 864, 0x4b079771882868f4ull}, // 112
        {57, 112, 0, 0, 0xab96e95bb895c9b9ull}, // 113
        {303, 302, 276, 414, 0xc0d8bcc30dc16088ull}, // 114
        {313, 312, 1208, 1812, 0x828b5b9fd6d87d3cull}, // 115
        {3, 4, 0, 0, 0xe1bd27305b8d2037ull}, // 116
        {84, 72, 136, 204, 0xde7599e0bab2fb74ull}, // 117
        {40, 42, 72, 108, 0xab707552efa4f162ull}, // 118
        {5, 6, 0, 0, 0xe224d6a83f0e8f2bull}, // 119
        {327, 326, 1292, 1938, 0xc5206213515981eeull}, // 120
        {21, 40, 0, 0, 0xaa52f64ed290b15cull}, // 121
        {316, 318, 852, 1278, 0xb686083040d2ffd3ull}, // 122
        {7540, 15076, 0, 0, 0x74184c910531ecebull}, // 123
        {3, 4, 0, 0, 0xf0c56fa114f5b47dull}, // 124
        {233, 232, 20, 30, 0xf0a29a90025abc0full}, // 125
        {10, 10, 0, 0, 0x7ac3ff7efd6c6e65ull}, // 126
        {2, 2, 0, 0, 0x7acb96db30bd4f59ull}, // 127
        {484, 484, 104, 156, 0x51fea35f5bf0b1aaull}, // 128
        {315, 628, 0, 0, 0xd18bf3c2c48a1231ull}, // 129
        {2, 2, 0, 0, 0x178dcac8b40774e3ull}, // 130
        {275, 260, 204, 306, 0x380d68a5ae05086cull}, // 131
        {3, 4, 0, 0, 0x0aec54367b95e0f8ull}, // 132
        {196, 198, 732, 1098, 0xcbcce5462b533e9dull}, // 133
        {82, 80, 4, 6, 0x896f5d99b3370f49ull}, // 134
        {3, 4, 0, 0, 0xc47851f65d114159ull}, // 135
        {70, 68, 4, 6, 0xc826771b7e0d8352ull}, // 136
        {20554, 41084, 0, 0, 0x82457149460bd596ull}, // 137
        {3, 4, 0, 0, 0x91b5621842b8b6beull}, // 138
        {428, 428, 824, 1236, 0x528fab676a048904ull}, // 139
        {702, 1400, 0, 0, 0xfef5a66d7a3f8b3eull}, // 140
        {2, 2, 0, 0, 0x66be879f525b3373ull}, // 141
        {44, 46, 112, 168, 0x3207f793c24d302eull}, // 142
        {5, 6, 0, 0, 0x10156867abe498ccull}, // 143
        {356, 358, 704, 1056, 0x2c729796f20ee463ull}, // 144
        {625, 1128, 236, 354, 0xacecebaa6b286265ull}, // 145
        {5, 6, 0, 0, 0x72f1f921418bc9b6ull}, // 146
        {312, 314, 380, 570, 0xb22b1dedf9360b65ull}, // 147
        {309, 314, 0, 0, 0x88d42df7fc7f11b2ull}, // 148
        {20003, 40002, 0, 0, 0xa1559b927e100ca2ull}, // 149
        {20001, 40000, 0, 0, 0x53edb3865939a8a7ull}, // 150
        {41, 78, 0, 0, 0xe1f664b1bbcc1d13ull}, // 151
        {2, 2, 0, 0, 0x03ef810e018ffa7cull}, // 152
        {20, 38, 0, 0, 0x073ec49f06ba2e1eull}, // 153
        {4, 4, 0, 0, 0x85ca723a5344bb60ull}, // 154
        {0, 0, 0, 0, 0x91599a98306c74a2ull}, // 155
        {21, 38, 0, 0, 0xad9108910c29713aull}, // 156
        {4, 4, 0, 0, 0xa496ba0dd7a32830ull}, // 157
        {185, 184, 492, 738, 0x8817f1bd5bb51867ull}, // 158
        {4, 6, 0, 0, 0xe73dceec7fdc2376ull}, // 159
    };
    return rows;
}

TEST_F(GraphSeriesMeshTest, RandomScenesUploadTheRecordedMeshes)
{
    // Matches the number of recorded rows.
    constexpr std::uint32_t kScenes = 160;
    std::string now;
    int matched = 0;
    int thinned = 0;
    int plain = 0;
    for (std::uint32_t seed = 0; seed < kScenes; ++seed) {
        Scene scene;
        Build(scene, seed);
        const Row row = Draw(scene);
        // Collects every row as it is now, so a mismatch can print the whole replacement table.
        now += "        " + Print(row) + " // " + std::to_string(seed) + "\n";
        // Counts scenes with fill spans and scenes with lines only, to check that the random
        // scenes still reach both paths.
        thinned += row.fillIndices > 0;
        plain += row.lineIndices > 0 && row.fillIndices == 0;
        // Guards against a table shorter than the scene count.
        if (seed < Recorded().size()) {
            // Compares the printed forms, so a failure shows readable rows, not raw fields.
            EXPECT_EQ(Print(row), Print(Recorded()[seed])) << "scene " << seed;
            matched += row == Recorded()[seed];
        }
    }
    // One summary failure carries the full current table in its message.
    EXPECT_EQ(matched, static_cast<int>(kScenes)) << "rows of the code as it is now:\n" << now;
    // The scenes reach both kinds of series: with spans and lines alone.
    EXPECT_GT(thinned, 10);
    // If a change to Lcg or Build stops reaching either kind of series, these counts fail even
    // while the digests match.
    EXPECT_GT(plain, 5);
}

} // namespace
