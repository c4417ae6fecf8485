// The application of this test executable is the program's own: the wx
// test environment creates it through the toolkit's factory, set here
// before any test runs.
#include "GUI/SondrakeApp.hpp"

#include <wx/app.h>

namespace {

[[maybe_unused]] const bool installed = [] {
    wxApp::SetInitializerFunction(&qel::SondrakeApp::CreateApp);
    return true;
}();

} // namespace
