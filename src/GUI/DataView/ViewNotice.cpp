#include "GUI/DataView/ViewNotice.hpp"

#include "GUI/Graphics/InteractiveWindow.hpp"

#include "SDX/App/Data/ScanData.hpp"

namespace qel {

ViewNotice::ViewNotice(InteractiveWindow& window, IEntity& element)
    : window_(window)
    , element_(element)
{
    connection_ = window_.AfterDraw.connect([this] { Draw(); });
}

ViewNotice::~ViewNotice()
{
    connection_.disconnect();
}

void ViewNotice::SetText(std::string text)
{
    if (text == notice_.GetText())
        return;
    notice_.SetText(std::move(text));
    window_.Refresh(false);
}

void ViewNotice::SetColours(Vector<float, 4> text, Vector<float, 4> band)
{
    if (text == notice_.GetTextColour() && band == notice_.GetBandColour())
        return;
    notice_.SetTextColour(text);
    notice_.SetBandColour(band);
    window_.Refresh(false);
}

void ViewNotice::UseEndedInErrorColours()
{
    SetColours(ScanEndedInErrorColourFractions(), kEndedInErrorBand);
}

void ViewNotice::Draw()
{
    if (notice_.GetText().empty())
        return;
    // Asked at every scene: a window moved to a screen of another scale
    // draws its notice at that screen's size.
    notice_.SetScale(static_cast<float>(window_.GetDPIScaleFactor()));
    const IEntity::Area area = element_.GetDataArea();
    // An element too small to show data has no room for words either.
    if (area.size.x() > 0.0f && area.size.y() > 0.0f)
        notice_.Draw(area);
}

} // namespace qel
