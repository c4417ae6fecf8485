#include "GUI/Graphics/WxClipboardSink.hpp"

#include "SDX/Base/Error.hpp"

#include <wx/bitmap.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/image.h>
#include <wx/imagpng.h>

#include <cstdint>

namespace qel {

void WxClipboardSink::SetImage(const Image& image)
{
    if (!image.GetData() || image.GetWidth() == 0 || image.GetHeight() == 0)
        throw Error("The clipboard picture has no pixels.");
    // B, G, R, A per pixel; one- and two-channel pictures come out as the
    // engine shows them. Raises for float samples.
    const Image native = image.ConvertToNative();
    const int width = static_cast<int>(native.GetWidth());
    const int height = static_cast<int>(native.GetHeight());
    const bool alpha = image.GetChannels() == 4;

    wxImage picture(width, height, false);
    if (!picture.IsOk())
        throw Error("The clipboard picture could not be allocated.");
    if (alpha)
        picture.InitAlpha();
    unsigned char* rgb = picture.GetData();
    unsigned char* a = alpha ? picture.GetAlpha() : nullptr;
    const std::uint8_t* source = native.GetData();
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < pixels; ++i) {
        rgb[3 * i] = source[4 * i + 2];
        rgb[3 * i + 1] = source[4 * i + 1];
        rgb[3 * i + 2] = source[4 * i];
        if (a)
            a[i] = source[4 * i + 3];
    }

    // GTK's clipboard carries bitmaps as PNG: without the handler wx can
    // offer nothing.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxBitmap bitmap(picture);
    if (!bitmap.IsOk())
        throw Error("The clipboard picture could not be converted to a bitmap.");
    wxClipboardLocker locker;
    if (!locker)
        throw Error("The clipboard could not be opened.");
    // The clipboard takes the data object.
    if (!wxTheClipboard->SetData(new wxBitmapDataObject(bitmap)))
        throw Error("The picture could not be placed on the clipboard.");
}

} // namespace qel
