#include "common/DialogScript.hpp"

#include "common/TimeScale.hpp"
#include "common/WxTestEnvironment.hpp"

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/weakref.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>

namespace sondrake::test {
namespace {

std::string Utf8(const wxString& text)
{
    return text.ToStdString(wxConvUTF8);
}

std::string Comparable(const std::string& path)
{
    std::error_code ignored;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ignored);
    return resolved.empty() ? path : resolved.string();
}

// The three calls of GTK (loaded with wx's GTK port) that answer a native
// chooser, found in the running process: the test build needs no GTK
// development files.
struct GtkCalls {
    void (*dialogResponse)(void* dialog, int response) = nullptr;
    char* (*chooserFilename)(void* chooser) = nullptr;
    void (*free)(void* memory) = nullptr;

    static const GtkCalls& Get()
    {
        static const GtkCalls calls = [] {
            GtkCalls found;
            found.dialogResponse =
                reinterpret_cast<void (*)(void*, int)>(::dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
            found.chooserFilename =
                reinterpret_cast<char* (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_file_chooser_get_filename"));
            found.free = reinterpret_cast<void (*)(void*)>(::dlsym(RTLD_DEFAULT, "g_free"));
            return found;
        }();
        return calls;
    }
};

constexpr int kGtkResponseAccept = -3;
constexpr int kGtkResponseOk = -5;
constexpr int kGtkResponseCancel = -6;
constexpr int kGtkResponseYes = -8;
constexpr int kGtkResponseNo = -9;

bool IsChooser(wxDialog& dialog)
{
    return dynamic_cast<wxFileDialog*>(&dialog) != nullptr || dynamic_cast<wxDirDialog*>(&dialog) != nullptr;
}

// The title the user will see on a dialog that is not shown yet: wxGTK
// gives a message box its caption as title, except the toolkit's default,
// which it leaves off (the box then has none on the screen).
std::string VisibleTitle(wxDialog& dialog)
{
    if (auto* box = dynamic_cast<wxMessageDialog*>(&dialog); box != nullptr &&
                                                             box->GetCaption() == wxASCII_STR(wxMessageBoxCaptionStr))
        return {};
    return Utf8(dialog.GetTitle());
}

// Answers a dialog on the screen as a person would: the native ones
// (message boxes, choosers) through GTK's response, on which wx ends them;
// our own through EndModal.
void AnswerOnScreen(wxDialog& dialog, int answer)
{
    const bool chooser = IsChooser(dialog);
    if (dynamic_cast<wxMessageDialog*>(&dialog) == nullptr && !chooser) {
        dialog.EndModal(answer);
        return;
    }
    int response = kGtkResponseCancel;
    switch (answer) {
    case wxID_OK: response = chooser ? kGtkResponseAccept : kGtkResponseOk; break;
    case wxID_YES: response = kGtkResponseYes; break;
    case wxID_NO: response = kGtkResponseNo; break;
    default: break;
    }
    const GtkCalls& gtk = GtkCalls::Get();
    if (gtk.dialogResponse != nullptr && dialog.GetHandle() != nullptr)
        gtk.dialogResponse(dialog.GetHandle(), response);
}

// The path a chooser widget reports now, made comparable (a folder given by
// a link reads back resolved); empty while it reports none.
std::string ChooserPath(void* widget)
{
    const GtkCalls& gtk = GtkCalls::Get();
    if (gtk.chooserFilename == nullptr)
        return {};
    char* name = gtk.chooserFilename(widget);
    if (name == nullptr)
        return {};
    std::string path(name);
    if (gtk.free != nullptr)
        gtk.free(name);
    return Comparable(path);
}

} // namespace

void DialogScript::AcceptWithPath(wxDialog& dialog, const std::string& path)
{
    const wxString value = wxString::FromUTF8(path);
    if (auto* files = dynamic_cast<wxFileDialog*>(&dialog))
        files->SetPath(value);
    else if (auto* folders = dynamic_cast<wxDirDialog*>(&dialog))
        folders->SetPath(value);

    // Answered through GTK's own response, on which wx reads the chosen path
    // back from the widget. The chooser reads its folder in the background
    // and selects the file only then, seconds later on a busy machine: an
    // answer before that would choose nothing. So the answer waits, polled
    // from whichever loop runs (the chooser's own), until the widget reports
    // the path given; after the patience it goes anyway, and the test sees
    // what was chosen.
    static constexpr auto kPatience = Scaled(std::chrono::seconds(20));
    const auto since = std::chrono::steady_clock::now();
    auto& timer = timers_.emplace_back(std::make_unique<wxTimer>());
    wxTimer* const self = timer.get();
    const wxWeakRef<wxDialog> alive(&dialog);
    timer->Bind(wxEVT_TIMER, [self, alive, wanted = Comparable(path), since](wxTimerEvent&) {
        if (!alive) {
            self->Stop();
            return;
        }
        const GtkCalls& gtk = GtkCalls::Get();
        void* widget = alive->GetHandle();
        if (gtk.dialogResponse == nullptr || widget == nullptr) {
            self->Stop();
            alive->EndModal(wxID_CANCEL);
            return;
        }
        if (ChooserPath(widget) != wanted && std::chrono::steady_clock::now() - since < kPatience)
            return;
        self->Stop();
        gtk.dialogResponse(widget, kGtkResponseAccept);
    });
    timer->Start(10);
}

DialogScript::DialogScript() : fallback_(wxID_CANCEL)
{
    Register();
}

DialogScript::~DialogScript()
{
    Unregister();
}

void DialogScript::Answer(std::string key, int answer)
{
    entries_.push_back({std::move(key), [answer](wxDialog&) { return answer; }});
}

void DialogScript::ChoosePath(std::string key, std::string path, int answer)
{
    paths_.push_back({key, path});
    entries_.push_back({std::move(key), [answer](wxDialog&) { return answer; }});
}

void DialogScript::Script(std::string key, Action action)
{
    entries_.push_back({std::move(key), std::move(action)});
}

void DialogScript::Inspect(std::string key, std::function<void(wxDialog& dialog)> onScreen, int answer)
{
    inspections_.push_back({std::move(key), std::move(onScreen), answer});
}

void DialogScript::InspectOnScreen(wxDialog& dialog, const Inspection& inspection, std::size_t shownIndex)
{
    // Polled on a timer: GLib runs it inside the native box's own loop too.
    // The window is made, realised and mapped some time after ShowModal
    // began; a busy machine only makes that later.
    static constexpr auto kPatience = Scaled(std::chrono::seconds(20));
    const auto since = std::chrono::steady_clock::now();
    auto& timer = timers_.emplace_back(std::make_unique<wxTimer>());
    wxTimer* const self = timer.get();
    const wxWeakRef<wxDialog> alive(&dialog);
    timer->Bind(wxEVT_TIMER, [this, self, alive, inspection, shownIndex, since](wxTimerEvent&) {
        if (!alive) {
            self->Stop();
            return;
        }
        wxDialog& shown = *alive.get();
        const unsigned long window = XWindowOf(shown);
        const bool onScreen = window != 0 && IsShownByServer(window);
        if (!onScreen && std::chrono::steady_clock::now() - since < kPatience)
            return;
        self->Stop();
        ShownDialog lost; // the record, unless the test cleared the list meanwhile
        ShownDialog& record = shownIndex < shown_.size() ? shown_[shownIndex] : lost;
        if (!onScreen) {
            ADD_FAILURE() << "the dialog \"" << record.message << "\" never reached the screen";
        } else {
            record.title = WindowTitle(window);
            if (dynamic_cast<wxMessageDialogBase*>(&shown) != nullptr && record.title.empty())
                ADD_FAILURE() << "a message box without a title on the screen: \"" << record.message << "\"";
            if (inspection.onScreen)
                inspection.onScreen(shown);
        }
        AnswerOnScreen(shown, inspection.answer);
    });
    timer->Start(10);
}

void DialogScript::LetShow(std::string key)
{
    shownKeys_.push_back(std::move(key));
}

std::vector<std::string> DialogScript::Messages() const
{
    std::vector<std::string> messages;
    for (const ShownDialog& dialog : shown_)
        messages.push_back(dialog.message);
    return messages;
}

int DialogScript::Enter(wxDialog* dialog)
{
    if (dialog == nullptr)
        return wxID_NONE;
    // A native dialog's ShowModal calls the hooks, then the base class's
    // ShowModal calls them again for the same dialog: that is one dialog.
    if (std::find(showing_.begin(), showing_.end(), dialog) != showing_.end()) {
        showing_.push_back(dialog);
        return wxID_NONE;
    }
    ShownDialog shown;
    shown.title = VisibleTitle(*dialog);
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
        shown.message = Utf8(box->GetMessage());
        shown.style = box->GetMessageDialogStyle();
    } else if (auto* files = dynamic_cast<wxFileDialog*>(dialog)) {
        shown.message = Utf8(files->GetMessage());
    } else if (auto* folders = dynamic_cast<wxDirDialog*>(dialog)) {
        shown.message = Utf8(folders->GetMessage());
    }
    const auto matches = [&](const std::string& key) {
        return key == shown.title || key == shown.message ||
               (!key.empty() && shown.message.find(key) != std::string::npos);
    };
    // A chooser reports its path from the native widget, which fills it
    // only when the dialog is answered: it is shown, given the path and
    // accepted as a person would.
    const bool chooser = IsChooser(*dialog);
    for (const PathEntry& entry : paths_) {
        if (chooser && matches(entry.key)) {
            shown.answer = wxID_OK;
            shown.scripted = true;
            shown_.push_back(shown);
            AcceptWithPath(*dialog, entry.path);
            showing_.push_back(dialog);
            return wxID_NONE;
        }
    }
    for (const Inspection& inspection : inspections_) {
        if (matches(inspection.key)) {
            shown.scripted = true;
            shown.answer = inspection.answer;
            shown_.push_back(shown);
            showing_.push_back(dialog);
            InspectOnScreen(*dialog, inspection, shown_.size() - 1);
            return wxID_NONE;
        }
    }
    // Every box the program shows says whose it is: one without a title on
    // the screen fails whichever test met it (an inspected one is judged by
    // its window, above).
    if (dynamic_cast<wxMessageDialogBase*>(dialog) != nullptr) {
        wxString title = wxString::FromUTF8(shown.title);
        if (title.Trim(true).Trim(false).empty())
            ADD_FAILURE() << "a message box without a title: \"" << shown.message << "\"";
    }
    for (const std::string& key : shownKeys_) {
        if (matches(key)) {
            shown.scripted = true;
            shown.answer = wxID_NONE;
            shown_.push_back(shown);
            showing_.push_back(dialog);
            return wxID_NONE;
        }
    }
    shown.answer = fallback_;
    for (const Entry& entry : entries_) {
        if (matches(entry.key)) {
            shown.answer = entry.action(*dialog);
            shown.scripted = true;
            break;
        }
    }
    shown_.push_back(shown);
    // wxID_NONE would let the dialog show and wait for a person.
    return shown.answer == wxID_NONE ? wxID_CANCEL : shown.answer;
}

void DialogScript::Exit(wxDialog* dialog)
{
    // Called once for every Enter that let the dialog show.
    if (const auto found = std::find(showing_.rbegin(), showing_.rend(), dialog); found != showing_.rend())
        showing_.erase(std::next(found).base());
    // A dialog let show records the answer its own loop gave.
    if (dialog != nullptr && std::find(showing_.begin(), showing_.end(), dialog) == showing_.end()) {
        for (auto shown = shown_.rbegin(); shown != shown_.rend(); ++shown) {
            if (shown->answer == wxID_NONE && shown->title == VisibleTitle(*dialog)) {
                shown->answer = dialog->GetReturnCode();
                break;
            }
        }
    }
}

void DialogScript::InspectOwner(std::string key, Owner& into, int answer)
{
    Inspect(
        std::move(key),
        [&into](wxDialog& dialog) {
            into.seen = true;
            into.parent = dialog.GetParent();
            into.transientFor = TransientFor(XWindowOf(dialog));
        },
        answer);
}

int ShowModalWhile(DialogScript& dialogs, wxDialog& dialog, const std::function<void()>& what,
                   const std::function<bool()>& done)
{
    dialogs.LetShow(Utf8(dialog.GetTitle()));
    ModalGuard guard(dialog);
    bool started = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!dialog.IsModal())
            return;
        if (!started) {
            if (!IsOnScreen(dialog))
                return;
            started = true;
            what();
        }
        if (done()) {
            timer.Stop();
            // what() may have ended the dialog itself.
            if (dialog.IsModal())
                dialog.EndModal(wxID_OK);
        }
    });
    timer.Start(10);
    return dialog.ShowModal();
}

} // namespace sondrake::test
