#pragma once

#include "SDX/Image/Image.hpp"

#include <memory>

namespace qel {

// Where a clipboard picture goes: the GUI installs a sink that writes the
// system clipboard; tests install their own. SetImage raises qel::Error (or
// any std::exception) when the picture could not be placed.
class IClipboardSink {
public:
    virtual ~IClipboardSink() = default;
    // Called by Clipboard::SetImage with the picture it keeps, which is
    // Clipboard::GetLastImage() then: a sink that holds on to the picture
    // may share it instead of copying.
    virtual void SetImage(const Image& image) = 0;
};

// The program's clipboard picture. Besides the system clipboard (through the
// installed sink), the last picture is kept in the process, so that the
// report writer can take it without a window toolkit.
class Clipboard final {
public:
    Clipboard() = delete;

    // Refuses F32 images ("float image conversion error, invalid data") before
    // anything changes; then keeps a copy as the last picture and hands that
    // copy to the sink, if one is installed. A failing sink raises
    // qel::Error; the kept copy stays, as the report writer's picture.
    static void SetImage(const Image& image);
    // The same, keeping the image itself instead of a copy: a picture read
    // back for the clipboard is a screen of pixels.
    static void SetImage(Image&& image);
    // The last picture set, or null before the first.
    static std::shared_ptr<const Image> GetLastImage();
    // Forgets the last picture, so that a copy that fails afterwards cannot
    // leave an older picture to be pasted in its place.
    static void ClearLastImage();
    // Installs (or, with null, removes) the sink.
    static void SetSink(std::shared_ptr<IClipboardSink> sink);
};

} // namespace qel
