/*
 * Catches GLib's structured log messages, keeps GTK's and GDK's warnings, criticals and errors in
 * one process-wide list, and passes every message on to GLib's default writer. GLib is reached by
 * looking its two functions up with dlsym, once per process through call_once. If either symbol is
 * missing, nothing is installed and Installed answers false. A GtkDiagnostics object remembers how
 * long the list was when it was made, so Messages returns only what was recorded after that point.
 */
#include "common/GtkDiagnostics.hpp"

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <string_view>

namespace sondrake::test {

namespace {

// GLib's structured-log types, as its gmessages.h declares them.
struct LogField {
    const char* key;
    const void* value;
    // GLib passes -1 for a NUL-terminated value; any other value is a byte count, and the text may
    // then lack a terminator.
    long length; // -1: a NUL-terminated string
};
using Writer = int (*)(int level, const LogField* fields, std::size_t count, void* data);
using SetWriter = void (*)(Writer writer, void* data, void (*freeData)(void*));

// These bits match GLib's GLogLevelFlags values for error, critical and warning.
constexpr int kLevelError = 1 << 2;
constexpr int kLevelCritical = 1 << 3;
constexpr int kLevelWarning = 1 << 4;

std::mutex mutex;
// The list only grows, so a span's start_ never points past its end.
std::vector<std::string> recorded; // guarded by mutex
// Set only when installation succeeds; Record reaches GLib's own output through it.
Writer defaultWriter = nullptr;
bool installed = false;

std::string_view FieldText(const LogField& field)
{
    // A missing value reads as empty text rather than being dereferenced.
    if (field.value == nullptr)
        return {};
    const char* text = static_cast<const char*>(field.value);
    return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(field.length));
}

int Record(int level, const LogField* fields, std::size_t count, void* data)
{
    // A message may carry extra flag bits besides its level, so each level is tested as a bit
    // rather than compared.
    if ((level & (kLevelError | kLevelCritical | kLevelWarning)) != 0) {
        // A message without a GLIB_DOMAIN field keeps this default, so the domain test below never
        // records it.
        std::string_view domain = "GLib";
        std::string_view message;
        for (std::size_t i = 0; i < count; ++i) {
            if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
                domain = FieldText(fields[i]);
            else if (std::strcmp(fields[i].key, "MESSAGE") == 0)
                message = FieldText(fields[i]);
        }
        // The toolkit's own (GTK's and GDK's); others, such as dconf failing
        // to save the file chooser's settings without a session bus, say
        // nothing of the program's windows.
        if (domain == "Gtk" || domain == "Gdk") {
            // The most severe set bit names the entry: a level with both the critical and warning
            // bits gives "CRITICAL".
            const char* name =
                (level & kLevelError) != 0 ? "ERROR" : (level & kLevelCritical) != 0 ? "CRITICAL" : "WARNING";
            const std::lock_guard lock(mutex);
            recorded.push_back(std::string(domain) + "-" + name + ": " + std::string(message));
        }
    }
    // Every message, recorded or not, still goes to GLib's default writer, and its result is
    // returned to GLib.
    return defaultWriter(level, fields, count, data);
}

void Install()
{
    static std::once_flag once;
    // call_once makes installation happen a single time even when the first spans start on several
    // threads.
    std::call_once(once, [] {
        defaultWriter = reinterpret_cast<Writer>(::dlsym(RTLD_DEFAULT, "g_log_writer_default"));
        const auto set = reinterpret_cast<SetWriter>(::dlsym(RTLD_DEFAULT, "g_log_set_writer_func"));
        if (defaultWriter == nullptr || set == nullptr)
            return;
        set(&Record, nullptr, nullptr);
        installed = true;
    });
}

} // namespace

GtkDiagnostics::GtkDiagnostics()
{
    Install();
    // The lock orders this start against concurrent recording: a message counts for the span only
    // if it was appended after this point.
    const std::lock_guard lock(mutex);
    start_ = recorded.size();
}

bool GtkDiagnostics::Installed()
{
    // Installs first, so the answer holds even before any span has been made.
    Install();
    return installed;
}

std::vector<std::string> GtkDiagnostics::Messages() const
{
    const std::lock_guard lock(mutex);
    return {recorded.begin() + static_cast<std::ptrdiff_t>(start_), recorded.end()};
}

} // namespace sondrake::test
