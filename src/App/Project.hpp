#pragma once

#include "App/Node/NodeOwner.hpp"
#include "SDX/Base/Serialization.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

class IProjectPanel;
class Node;
class Overlay;
class RootNode;
struct ScanDataEntry;

// How the project asks the user: message boxes, the save question and the
// save dialog. The GUI implements it with its dialogs; tests script it.
class IProjectPrompts {
public:
    enum class Answer { Yes, No, Cancel };

    virtual ~IProjectPrompts() = default;

    // A message box with an OK button.
    virtual void ShowMessage(std::string_view message, std::string_view caption) = 0;
    // A Yes / No / Cancel question.
    virtual Answer AskYesNoCancel(std::string_view question, std::string_view caption) = 0;
    // A save dialog; the path to save to (with the filter's extension when
    // the name was chosen without it, its replacement confirmed), or none
    // when cancelled. filter is "Description (*.ext)|*.ext".
    virtual std::optional<std::string> ChooseSaveFile(std::string_view title, std::string_view filter,
                                                      std::string_view defaultName) = 0;

protected:
    IProjectPrompts() = default;
    IProjectPrompts(const IProjectPrompts&) = default;
    IProjectPrompts& operator=(const IProjectPrompts&) = default;
};

// What a paste into a project left out of the pasted nodes: references to
// what another project holds, which here would name this project's own
// results and overlays under the same numbers.
struct LeftOutReferences {
    std::size_t results = 0;  // results a comparison compares or a report lists
    std::size_t overlays = 0; // board overlays of scanner settings and views

    bool Any() const noexcept { return results != 0 || overlays != 0; }
};

// What the user is told after such a paste; empty when nothing was left out.
std::string LeftOutReferencesMessage(const LeftOutReferences& leftOut);

// The node a paste put into the tree, and what it left out.
struct PastedNode {
    std::shared_ptr<Node> node;
    LeftOutReferences leftOut;
};

// The open project: its overlays, its file, its node tree and the counters
// that number stored results (and comparisons) and overlays. Each project
// page owns one by value. Used on the GUI thread; only the two counters are
// taken from elsewhere. Its nodes reach it as their INodeOwner.
//
// The project file ("*.sdx") is binary and little-endian:
//   magic D1 45 4C, a text header, a 16-byte marker, the format version
//   byte (written: 15), u32 overlay count, per overlay its i32 id and the
//   typed overlay, i32 next overlay id (version 2 on), then chunks with a
//   4-byte tag and no length: "PROJ" (u64 next result id, "NODE", the root
//   subtree) and "MESG" (a string shown when the file is opened).
// A node subtree: name (<= 200 bytes), description (<= 10000 bytes), tag,
// body, u32 entry count and per entry u32 id (low 32 bits), typed options,
// typed scan data; then u32 child count and the child subtrees.
// What each format version added, and the constant its readers test, is
// listed in SDX/Base/ProjectFileVersions.hpp.
//
// WARNING: the layout is shared with every build that ever wrote a project.
// Readers find the marker by searching, so the header text may change
// length, but offsets written by this build must stay as they are; change
// nothing without a byte-exact fixture of the old and new layout.
class Project final : public INodeOwner {
public:
    // An empty project: no overlays, no file, a root "Project" with fresh
    // defaults, counters 1 (results) and 0 (overlays), not modified.
    Project();
    ~Project();
    Project(Project&& other) noexcept;
    Project& operator=(Project&& other) noexcept;
    Project(const Project&) = delete;
    Project& operator=(const Project&) = delete;

    // As the owner of its node tree: itself.
    Project* GetProject() noexcept override { return this; }
    // Unique in the process, never used again once the project has closed; a
    // project moved into another object goes on under its identity there.
    ProjectIdentity GetProjectIdentity() const noexcept override { return identity_; }

    const std::shared_ptr<RootNode>& GetRootNode() const noexcept { return root_; }
    std::vector<std::shared_ptr<Overlay>>& GetOverlays() noexcept { return overlays_; }
    const std::vector<std::shared_ptr<Overlay>>& GetOverlays() const noexcept { return overlays_; }
    // Full path of the project file; empty until loaded or saved.
    const std::string& GetFileName() const noexcept { return fileName_; }
    // The one name the project is shown by, on its tab and in its
    // questions: its file's name without folder and type once it has a
    // file, before that the name it was given as untitled ("Project (2)"),
    // and "Unnamed project" when it was given none.
    std::string GetDisplayName() const;
    void SetUntitledName(std::string name) { untitledName_ = std::move(name); }

    bool IsModified() const noexcept { return modified_; }
    void SetModified(bool modified = true) noexcept { modified_ = modified; }

    // Where the project's questions go; without one, messages go to the log,
    // questions answer Cancel and no file is chosen.
    void SetPrompts(std::shared_ptr<IProjectPrompts> prompts) noexcept { prompts_ = std::move(prompts); }

    // The panel that shows this project (not owned; null when none). The
    // panel sets itself and clears it before it is destroyed.
    void SetOwner(IProjectPanel* panel) noexcept { owner_ = panel; }
    IProjectPanel* GetOwner() const noexcept { return owner_; }

    // Each returns the counter's value and advances it. The result counter
    // hands out no id its file cannot store (kLargestSavedEntryId): past it,
    // it answers kNoScanDataEntry and stays.
    std::int32_t TakeOverlayId() noexcept { return nextOverlayId_.fetch_add(1); }
    std::uint64_t TakeScanDataEntryId() noexcept override;
    std::uint64_t PeekScanDataEntryId() const noexcept { return nextScanDataEntryId_.load(); }
    std::int32_t PeekOverlayId() const noexcept { return nextOverlayId_.load(); }

    // The stored result with this id anywhere in the tree (depth first, the
    // first match wins); empty for none and for the all-ones "no result" id.
    std::shared_ptr<ScanDataEntry> FindScanDataEntry(std::uint64_t id) const;

    // Attaches subtree, a node that is in no tree any more (cut out of this
    // project or of another, perhaps closed, one), as the last child of
    // parent, a node of this project, with everything below it: children,
    // stored results and comparisons. Their ids stay as they are when this
    // project can take them back unchanged (none of them is held here and
    // this project's counter has passed them all, as for a subtree cut out
    // of this project); otherwise each one gets a new id from the counter,
    // in the old order, and the subtree's own references follow (compared
    // results, report lists). Ids are never held twice in one project: an id
    // the subtree itself holds twice gets a new one per holder, and its
    // references follow the first holder in tree order.
    // A subtree that was last part of another project names nothing of it
    // here: its references to results it does not hold itself, and to
    // overlays this project does not list, are left out and answered.
    // Throws qel::Error (kNoEntryIdLeft), the subtree left as it was, when
    // the counter has too few ids left that a save can store.
    LeftOutReferences AdoptSubtree(const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& subtree);

    // Pastes the clipboard's node as the last child of parent, a node of
    // this project. A node in no tree any more (cut out of this project or
    // of another, perhaps closed, one; a Module too) comes back whole
    // (AdoptSubtree); a project's own root is never out of its tree;
    // any other node, and one pasted into its own subtree, gives a copy of
    // its own settings (Node::Clone). A node from another project names
    // nothing of that project here: what it would name is left out and
    // answered, as with AdoptSubtree. Throws as AdoptSubtree does, nothing
    // pasted.
    PastedNode Paste(const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& clipboardNode);

    // Removes the overlay from the list after clearing every reference to it
    // in the tree (logged with their count); false when it was not listed.
    bool RemoveOverlay(const std::shared_ptr<Overlay>& overlay);

    // Reads the file into this project; failures are shown and answer false.
    // On failure the project is to be discarded.
    bool Load(std::string_view fileName);
    // Writes the file (asks for a name first when there is none). The old
    // file is replaced only once the new one is complete on disk; the
    // project stays modified when the save fails.
    bool Save();
    // Asks for a file name, then saves.
    bool SaveAs();
    // May the project close? A modified project asks whether to save first;
    // a failed save keeps it open.
    bool ConfirmClose();

    // The whole file image.
    std::string SerializeBinary() const;
    // Reads a whole file image into this project; throws qel::Error.
    void DeserializeBinary(std::string_view data);

private:
    static void SerializeNode(std::string& out, const Node& node);
    static std::shared_ptr<Node> DeserializeNode(std::string_view& in, const SerializeInfo& info);
    void DeserializeBinaryPROJ(std::string_view& in, const SerializeInfo& info);
    void ReadMessageChunk(std::string_view& in);
    // After a read: raises each counter above every id the project holds, so
    // no new result, comparison or overlay takes a held id (a damaged counter
    // would hand them out again), and lowers a result counter that has passed
    // every id a save can store to just above every id anything names. A
    // held id above that is damage: qel::Error. Gives an id held twice a
    // holder each (SeparateIdsHeldTwice). Logged when it changes a counter
    // or an id; answers what the user is to be told of it (empty: nothing).
    std::string SettleCounters();
    // After a read, given the ids the tree holds: an id held by more than one
    // node (damage: one node's id turned into another's) stays with its
    // first holder in tree order, the one every look-up found; each later
    // holder's item is filed under a new id from the counter, above every id
    // the project holds or names, so no result is lost or hidden. Names of
    // the id keep naming the first holder. Answers what the user is to be
    // told (empty: nothing held twice); qel::Error when the counter has too
    // few ids left that a save can store.
    std::string SeparateIdsHeldTwice(std::vector<std::uint64_t> held);
    IProjectPrompts& Prompts() const;

    std::vector<std::shared_ptr<Overlay>> overlays_;
    std::string fileName_;
    std::string untitledName_;
    std::shared_ptr<RootNode> root_;
    std::atomic<std::uint64_t> nextScanDataEntryId_{1};
    std::atomic<std::int32_t> nextOverlayId_{0};
    bool modified_ = false;
    std::shared_ptr<IProjectPrompts> prompts_;
    IProjectPanel* owner_ = nullptr;
    ProjectIdentity identity_;
};

// The results among ids that the project holds and whose scan ended in
// error (ScanDataState::Failed), in the order given: what a comparison of
// them shows is not a measurement.
std::vector<std::uint64_t> FindScansEndedInError(const Project& project, const std::vector<std::uint64_t>& ids);

} // namespace qel
