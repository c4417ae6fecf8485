#include "GUI/ProcessHooks.hpp"
#include "GUI/MessageBox.hpp"

#include "App/Overlay/Overlay.hpp"
#include "GUI/Graphics/GraphicsHost.hpp"
#include "GUI/Graphics/WxClipboardSink.hpp"
#include "GUI/Report/WxReportFailureSink.hpp"
#include "GUI/WxText.hpp"
#include "SDX/App/Report/DocxApplication.hpp"
#include "SDX/System/Clipboard.hpp"


#include <memory>
#include <string_view>

namespace qel {
namespace {

// Overlays that fail to load (a project with a Gerber layer the reader
// refuses) tell the user in an error box; the model itself knows no wx.
class WxOverlayNotices final : public IOverlayNotices {
public:
    void ShowError(std::string_view message, std::string_view caption) override
    {
        ShowMessageBox(FromUtf8(message), FromUtf8(caption), wxOK | wxICON_ERROR);
    }
};

} // namespace

ProcessHooks::ProcessHooks(IGraphicsHost& host) : host_(host)
{
    SetGraphicsHost(&host_);
    Clipboard::SetSink(std::make_shared<WxClipboardSink>());
    SetOverlayNotices(std::make_shared<WxOverlayNotices>());
    DocxApplication::SetFailureSink(std::make_shared<WxReportFailureSink>());
}

ProcessHooks::~ProcessHooks()
{
    Clipboard::SetSink(nullptr);
    SetOverlayNotices(nullptr);
    DocxApplication::SetFailureSink(nullptr);
    if (FindGraphicsHost() == &host_)
        SetGraphicsHost(nullptr);
}

} // namespace qel
