#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qel {

// Where a chooser of the user's own files opens (projects to open and save,
// exports, feature sets, overlay drawings): in the folder of the file last
// chosen in one of them, while that is still a folder; before any choice,
// in the user's documents folder (else home). Never in the working folder:
// that is the program's own (its assets and calibration files, beside the
// executable), and a user who saves a first project there loses it among
// them.
//
// GUI thread only: the choosers that read and note it run there.
class DocumentFolder final {
public:
    // documents answers the user's documents folder (or home); empty when
    // none is known.
    explicit DocumentFolder(std::function<std::string()> documents);

    // The folder to open a chooser in; empty when neither a chosen folder
    // nor the documents folder is known (the chooser then picks its own).
    std::string StartFolder() const;
    // A file was chosen at path (absolute): its folder is where the next
    // chooser opens. An empty or relative path is no choice.
    void NoteChosen(std::string_view path);
    // Back to the state before any choice (a new start of the program).
    void Forget() noexcept;

private:
    std::function<std::string()> documents_;
    std::string last_;
};

} // namespace qel
