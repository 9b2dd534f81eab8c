#pragma once
// The screen-cast picture as a PipeWire video stream: a pw_stream on its own thread loop, connected through the
// remote the desktop portal opened for us to the one node it granted. It agrees on 32-bit RGB pixels in shared
// memory (MemFd or MemPtr, so no GPU is involved), asks for damage regions and cursor metadata, and hands every
// picture, its damage and the cursor to a StreamCaptureSource. When the node goes away, the stream fails or the
// PipeWire connection breaks, the source is marked lost.

#include "common/capture/StreamCaptureSource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class PipeWireScreenStream {
public:
    using Log = std::function<void(const std::string&)>;

    // Takes over remoteFd (closed in any case). cursorMetadata: the portal granted the cursor beside the picture, so
    // it is asked for and read; otherwise the compositor draws it in, and any cursor metadata is ignored. Null and
    // *error on failure.
    static std::unique_ptr<PipeWireScreenStream> Open(int remoteFd, uint32_t node, bool cursorMetadata,
                                                      StreamCaptureSource& sink, Log log, std::string* error);
    ~PipeWireScreenStream();
    PipeWireScreenStream(const PipeWireScreenStream&) = delete;
    PipeWireScreenStream& operator=(const PipeWireScreenStream&) = delete;

    // Waits until the stream has agreed on a format and delivered a first picture, the stream is lost, or
    // timeoutMs pass. true when a format was agreed on.
    bool WaitUntilStreaming(int timeoutMs);

    struct State;

private:
    explicit PipeWireScreenStream(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};
