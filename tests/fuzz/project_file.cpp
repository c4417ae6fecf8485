// Project files come from disk and from other builds: any bytes must either
// load or be refused with qel::Error, without a crash and without allocating
// beyond what the file can hold. A project that loaded holds no id twice
// (a look-up by it would find one item only). It must save, and the
// saved image must load again and save to the same bytes. A result and a
// comparison filed after the open must come back from a save under the ids
// they were filed under: nothing is filed under an id a save cannot write.
#include "App/Node/ComparisonNode.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Node/TaskNode.hpp"
#include "App/Project.hpp"
#include "SDX/App/Data/SpectralScanData.hpp"
#include "SDX/Base/Error.hpp"
#include "common/HeldIds.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "project_file: %s\n", what);
        std::abort();
    }
}

qel::Node* FirstNode(qel::Node& node, qel::HeldKind kind)
{
    if (node.GetHeldKind() == kind)
        return &node;
    for (std::size_t i = 0; i < node.GetChildCount(); ++i)
        if (qel::Node* found = FirstNode(*node.GetChild(i), kind))
            return found;
    return nullptr;
}

// Files a result and a comparison in the project (where it has nodes for
// them and ids left), saves and reads it again: each must be held there
// under its id.
void CheckFiledIdsSurviveASave(qel::Project& project)
{
    qel::Node& root = *project.GetRootNode();
    std::optional<std::uint64_t> result;
    std::optional<std::uint64_t> comparison;
    try {
        if (auto* task = dynamic_cast<qel::TaskNode*>(FirstNode(root, qel::HeldKind::Results)))
            result = task->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr);
        if (auto* node = dynamic_cast<qel::ComparisonNode*>(FirstNode(root, qel::HeldKind::Comparisons)))
            comparison = node->AddComparison();
    } catch (const qel::Error&) {
        // No id left that a save can store: refused, nothing filed.
    }
    qel::Project reopened;
    try {
        reopened.DeserializeBinary(project.SerializeBinary());
    } catch (const qel::Error& error) {
        std::fprintf(stderr, "project_file: a project with a result filed did not load: %s\n", error.what());
        std::abort();
    }
    Check(!result || reopened.FindScanDataEntry(*result) != nullptr, "a result filed after the open was lost");
    if (comparison) {
        auto* node = dynamic_cast<qel::ComparisonNode*>(FirstNode(*reopened.GetRootNode(), qel::HeldKind::Comparisons));
        Check(node && node->GetComparison(*comparison), "a comparison made after the open was lost");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string saved;
    try {
        qel::Project project;
        project.DeserializeBinary(bytes);
        Check(sondrake::test::IdsHeldTwice(*project.GetRootNode()).empty(), "a project opened holding an id twice");
        saved = project.SerializeBinary();
    } catch (const qel::Error&) {
        // A damaged or foreign file: refused with its message.
        return 0;
    }

    // What this build writes it must read back unchanged.
    qel::Project again;
    try {
        again.DeserializeBinary(saved);
    } catch (const qel::Error& error) {
        std::fprintf(stderr, "project_file: a saved project did not load: %s\n", error.what());
        std::abort();
    }
    Check(again.SerializeBinary() == saved, "a saved project changed on loading it again");
    CheckFiledIdsSurviveASave(again);
    return 0;
}
