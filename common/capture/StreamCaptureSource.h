#pragma once
// A capture source fed by a screen-cast stream: another thread (the stream's) hands in each picture as it arrives,
// with the rectangles that changed when the stream says so, and the cursor when it comes as metadata; the capture
// thread reads the latest picture through the CaptureSource calls. The picture is kept in the system's pixels, so
// a grab of a band is one copy under the lock, and a band no damage reached is not read at all.
//
// Damage says what changed since the stream's previous picture, which this source may never have seen: a buffer can
// be dropped or coalesced on the way, or be unreadable. So a picture is taken whole, whatever its damage says, when
// it is the first after SetFormat or Restart, after TakeWholeNext, and once every kWholePictureMs at the latest;
// such a picture marks only the rows that differ from the ones kept, so on an unchanged screen it reads nothing.
//
// A picture that changed rows, a pointer that moved, a new cursor, a new format or the end of the stream wakes a
// capture thread waiting in WaitForChange; an unchanged screen is not grabbed.
//
// Lifecycle: SetFormat once the stream has agreed on a format (and again at every renegotiation); TakeFrame per
// picture; MarkLost when the stream ends, after which DesktopSize fails and LostReason says why.
// Threads: the feeding calls come from one thread, the CaptureSource calls from another; one lock guards both.

#include "common/capture/CaptureClock.h"
#include "common/capture/CaptureSource.h"
#include "common/capture/DamageRows.h"
#include "common/capture/StreamPixels.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct DamageRect {
    int64_t x = 0, y = 0, width = 0, height = 0;
};

class StreamCaptureSource final : public CaptureSource {
public:
    // Pictures larger than this either way are refused (the change map reaches 4096 rows anyway).
    static constexpr int kMaxSide = 8192;
    // The longest a row stays as it was taken when no damage names it: as long as an X11 grab trusts its compare.
    static constexpr uint32_t kWholePictureMs = 8000;

    // clock: the time between pictures taken whole.
    explicit StreamCaptureSource(CaptureClock& clock = SystemCaptureClock()) : m_clock(clock) {}

    // Feeding side ------------------------------------------------------------------------------------------------
    // The agreed size and byte order. false (and the source lost) for a size of no picture or one over kMaxSide.
    // The next picture is taken whole.
    bool SetFormat(int width, int height, StreamPixelFormat format);
    // One picture: height rows of stride bytes at data, bytes of them readable. damage null: the stream does not
    // say what changed, so all of it counts as changed; otherwise only those rectangles are copied and marked
    // (unless the picture is taken whole, see above). A picture too short for the agreed size is ignored (false),
    // and the next one taken whole, since its damage is lost with it.
    bool TakeFrame(const uint8_t* data, size_t bytes, int stride, const std::vector<DamageRect>* damage);
    // A picture went by that could not be taken (a broken buffer, a pause of the stream): the next one is taken
    // whole.
    void TakeWholeNext();
    // The pointer from cursor metadata, in picture coordinates; and a new cursor image when the bitmap changed.
    void TakePointer(int x, int y);
    void TakeCursor(CursorImage image);
    // The pointer is drawn into the picture by the compositor: no pointer of ours.
    void ForgetPointer();
    void MarkLost(const std::string& reason);
    // Back to the state before the first SetFormat, for a new stream after a lost one.
    void Restart();

    // Reading side ------------------------------------------------------------------------------------------------
    bool DesktopSize(int& width, int& height) override;
    bool BuildSurfaces(int width, int height) override;
    void BeginFrame(int bandRows) override;
    const DamageRows* FrameDamage() override;
    bool NoticesChanges() override { return true; }
    bool WaitForChange(int timeoutMs) override;
    CPixel* GrabRows(int top, int rows) override;
    bool PointerPosition(int& x, int& y) override;
    CursorImage QueryCursor() override;
    int ProcessorCount() override;

    // Empty while the stream runs; what ended it otherwise.
    std::string LostReason() const;
    // Pictures taken so far (for waiting on the first one).
    uint64_t FramesTaken() const;

private:
    // Copies each row of the picture that differs from the one kept and marks it in rows.
    void TakeWhole(const uint8_t* data, int stride, DamageRows& rows);

    CaptureClock& m_clock;
    mutable std::mutex m_lock;
    // Under m_lock
    int m_width = 0;
    int m_height = 0;
    StreamPixelFormat m_format = StreamPixelFormat::kBgrx;
    std::vector<CPixel> m_picture;
    DamageRows m_gathered; // changed since the last BeginFrame
    std::optional<std::pair<int, int>> m_pointer;
    CursorImage m_cursor;
    std::string m_lost;
    uint64_t m_frames = 0;
    bool m_takeWhole = true;
    uint32_t m_lastWhole = 0;  // m_clock's SystemMs when a picture was last taken whole
    std::vector<CPixel> m_row; // one row of the picture, for comparing
    bool m_noticed = true;     // a change other than damaged rows since the last BeginFrame
    std::condition_variable m_changed;

    // Capture thread only
    int m_builtWidth = 0;
    int m_builtHeight = 0;
    std::vector<CPixel> m_band;
    DamageRows m_frameDamage;
};
