#include "GUI/Graphics/WxClipboardSink.hpp"

#include "SDX/Base/Error.hpp"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/image.h>
#include <wx/imagpng.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace qel {

namespace {

// A picture offered on the clipboard in the bitmap format, which GTK carries
// as PNG. Encoding a screen-sized picture takes longer than anything else a
// copy does, and a report copies one picture after the other without anybody
// pasting them elsewhere: the PNG is made only when a program asks for the
// clipboard's content, once, on the GUI thread that serves the request.
class PictureDataObject final : public wxDataObjectSimple {
public:
    explicit PictureDataObject(std::shared_ptr<const Image> picture)
        : wxDataObjectSimple(wxDataFormat(wxDF_BITMAP))
        , picture_(std::move(picture))
    {
    }

    size_t GetDataSize() const override { return Encoded().size(); }
    bool GetDataHere(void* buffer) const override
    {
        const std::string& png = Encoded();
        if (png.empty())
            return false;
        std::memcpy(buffer, png.data(), png.size());
        return true;
    }
    // Offered only; nothing is read into it.
    bool SetData(size_t, const void*) override { return false; }

    // The overloads by format lead to the ones above.
    size_t GetDataSize(const wxDataFormat&) const override { return GetDataSize(); }
    bool GetDataHere(const wxDataFormat&, void* buffer) const override { return GetDataHere(buffer); }
    bool SetData(const wxDataFormat&, size_t, const void*) override { return false; }

private:
    const std::string& Encoded() const
    {
        if (!encoded_) {
            encoded_ = true;
            // A picture that cannot be encoded is offered empty; the request
            // fails instead of the event handler that serves it.
            try {
                // PNG carries every channel count as it is: grey, grey with
                // alpha, colour and colour with alpha.
                png_ = picture_->EncodePNG();
            } catch (const std::exception&) {
                png_.clear();
            }
        }
        return png_;
    }

    const std::shared_ptr<const Image> picture_;
    mutable bool encoded_ = false;
    mutable std::string png_;
};

} // namespace

void WxClipboardSink::SetImage(const Image& image)
{
    if (!image.GetData() || image.GetWidth() == 0 || image.GetHeight() == 0)
        throw Error("The clipboard picture has no pixels.");
    if (image.GetFormat() == PixelFormat::F32)
        throw Error("float image conversion error, invalid data");
    if (!image.CanEncode())
        throw Error("The clipboard picture is too large.");
    // The picture the program's clipboard keeps is shared; any other is
    // copied, as the caller may change it afterwards.
    std::shared_ptr<const Image> picture = Clipboard::GetLastImage();
    if (picture.get() != &image)
        picture = std::make_shared<const Image>(image);

    // Programs of this process that read the clipboard decode the PNG with
    // wx's handler.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxClipboardLocker locker;
    if (!locker)
        throw Error("The clipboard could not be opened.");
    // The clipboard takes the data object.
    if (!wxTheClipboard->SetData(new PictureDataObject(std::move(picture))))
        throw Error("The picture could not be placed on the clipboard.");
}

} // namespace qel
