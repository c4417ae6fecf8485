#pragma once

#include "SDX/Base/Error.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace qel {

class Project;

// The id that stands for no stored result; the counter never files under it.
inline constexpr std::uint64_t kNoScanDataEntry = std::numeric_limits<std::uint64_t>::max();

// The largest id a project file can store for a result: the file keeps a
// result's id in 32 bits, so one filed above it would come back under
// another id. The counter hands out none above it.
inline constexpr std::uint64_t kLargestSavedEntryId = std::numeric_limits<std::uint32_t>::max();

// Why nothing more can be filed once the counter has passed that id.
inline constexpr std::string_view kNoEntryIdLeft =
    "This project has used every result number its file can store. Start a new project for further results.";
// The same, said when such a project opens ("{}": kLargestSavedEntryId).
inline constexpr std::string_view kNoEntryIdLeftOnOpen =
    "This project cannot take any further results: it holds or names a result numbered {}, the largest number "
    "its file can store, and each new result is numbered above every earlier one. Start a new project for further "
    "results.";

// Which project a node belongs or belonged to, as a number that no other
// project of the process ever has, kept by the node when it leaves the tree
// (cut out, or the project closed): a paste then tells whether the node comes
// from the project it is pasted into without pointing at a project that may
// be gone. kNoProject for a node that never was in one.
using ProjectIdentity = std::uint64_t;
inline constexpr ProjectIdentity kNoProject = 0;

// What a node needs of the project that holds its tree: the project-wide
// counter that numbers stored results and comparisons, and the project
// itself for those who hand it on (the GUI finds a view's project through
// its node). The project implements it; nodes keep a pointer to it, so the
// node layer depends on nothing above it.
//
// Not owned by the nodes: the project outlives its tree's use of it and
// clears every node's pointer when it goes.
class INodeOwner {
public:
    // The counter's value, which it then advances; any thread. Once the
    // counter has passed kLargestSavedEntryId it answers kNoScanDataEntry
    // and stays where it is: nothing may be filed then.
    virtual std::uint64_t TakeScanDataEntryId() noexcept = 0;
    // The project behind this owner (null for an owner that is none).
    virtual Project* GetProject() noexcept = 0;
    // The identity of the project behind this owner; kNoProject for an owner
    // that is none.
    virtual ProjectIdentity GetProjectIdentity() const noexcept { return kNoProject; }

protected:
    INodeOwner() = default;
    INodeOwner(const INodeOwner&) = default;
    INodeOwner& operator=(const INodeOwner&) = default;
    virtual ~INodeOwner() = default;
};

// The owner's next id for a new result or comparison; throws qel::Error
// (kNoEntryIdLeft) once the counter has no id left that a save can store.
inline std::uint64_t TakeEntryId(INodeOwner& owner)
{
    const std::uint64_t id = owner.TakeScanDataEntryId();
    if (id == kNoScanDataEntry)
        throw Error(std::string(kNoEntryIdLeft));
    return id;
}

} // namespace qel
