#pragma once

#include "SDX/System/Clipboard.hpp"

namespace qel {

// The system clipboard behind qel::Clipboard: each picture goes to wx's
// clipboard as a bitmap (on GTK the program then owns the selection and
// serves it as long as it runs). The PNG that carries it is encoded when a
// program first asks for it, not when it is copied: a report copies many
// pictures nobody pastes elsewhere. Installed by the graphics host's owner
// with qel::Clipboard::SetSink. GUI thread only.
class WxClipboardSink final : public IClipboardSink {
public:
    // Raises qel::Error when the image has no pixels, has float samples or
    // the clipboard cannot be opened or written.
    void SetImage(const Image& image) override;
};

} // namespace qel
