#pragma once

namespace qel {

class IGraphicsHost;

// The windows' answers to the process-wide hooks through which the
// window-free core reaches the screen: the graphics host every OpenGL
// window makes the shared context current through, the clipboard sink that
// puts images on the desktop's clipboard, the error box of an overlay that
// fails to load, and the box of a report that cannot be written. The
// constructor installs all four, the destructor removes them, so that one
// owner (the application, from the moment its shared context exists) keeps
// both lists in one place.
//
// Easy to break: the host must outlive this object. The removal order is
// clipboard sink, overlay notices, report failure sink, graphics host; the
// host is removed only while it is still the installed one, so that a host
// a test installed afterwards stays.
class ProcessHooks final {
public:
    explicit ProcessHooks(IGraphicsHost& host);
    ~ProcessHooks();
    ProcessHooks(const ProcessHooks&) = delete;
    ProcessHooks& operator=(const ProcessHooks&) = delete;

private:
    IGraphicsHost& host_;
};

} // namespace qel
