/*
 * Keeps a copy in memory of one output's picture, refreshed through DXGI desktop duplication,
 * along with the rows that changed. Open sets up the device, the duplication and a CPU-readable
 * texture; BuildSurfacesAt sizes the pixel buffer and must come before rows are grabbed. For each
 * frame BeginFrame clears the damage and lets TakeFrame copy the changed rows, after which
 * GrabRows points into the buffer. m_state governs it all: frames are taken and rows handed out
 * only while it is Ready, and Reopen tries the setup again.
 */
#include "platform/win32/DesktopDuplicationSource.h"

#include "platform/win32/WindowsMonitors.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <d3d11.h>
#include <dxgi1_2.h>
#include <thread>

namespace {

// Releases a COM pointer it holds.
template <class T> class Com {
public:
    Com() = default;
    ~Com() { Reset(); }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    // For calls that return an interface through a pointer: they overwrite it without releasing,
    // so the old one is released here first.
    T** Out() {
        Reset();
        return &m_p;
    }
    T* operator->() const { return m_p; }
    T* Get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    void Reset() {
        if (m_p)
            m_p->Release();
        m_p = nullptr;
    }

private:
    T* m_p = nullptr;
};

std::string Failure(const char* call, HRESULT hr) {
    char text[96];
    // A text longer than 95 characters is cut, not overrun.
    std::snprintf(text, sizeof text, "%s: 0x%08lx", call, static_cast<unsigned long>(hr));
    return text;
}

} // namespace

// All that belongs to one opened output, replaced as a whole by Open. The position is relative to
// the virtual screen's corner, and holdingFrame is true from a successful AcquireNextFrame until
// ReleaseFrame.
struct DesktopDuplicationSource::Duplication {
    Com<ID3D11Device> device;
    Com<ID3D11DeviceContext> context;
    Com<IDXGIOutputDuplication> duplication;
    Com<ID3D11Texture2D> staging;
    std::vector<unsigned char> metadata;
    int outputLeft = 0; // desktop coordinates of the output's top-left corner
    int outputTop = 0;
    int outputWidth = 0;
    int outputHeight = 0;
    bool holdingFrame = false;
};

DesktopDuplicationSource::DesktopDuplicationSource() {
    // Whether duplication is there at all: the whole desktop's first output.
    const win32::VirtualScreen screen = win32::QueryVirtualScreen();
    // The result is left in m_state and m_problem, where callers look for it.
    Open(0, 0, screen.width, screen.height);
}

// Defined here because unique_ptr needs the complete Duplication type to delete it.
DesktopDuplicationSource::~DesktopDuplicationSource() = default;

bool DesktopDuplicationSource::Open(int left, int top, int width, int height) {
    // The old duplication goes before a new one is asked for, since DXGI refuses a process a
    // second duplication of the same output. A failure further down therefore leaves m_dup empty.
    m_dup.reset();
    auto dup = std::make_unique<Duplication>();
    D3D_FEATURE_LEVEL level{};
    // No adapter is named, so this is the default one, and only outputs attached to it are
    // searched below.
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                   dup->device.Out(), &level, dup->context.Out());
    if (FAILED(hr)) {
        m_problem = Failure("D3D11CreateDevice", hr);
        m_state = State::Unavailable;
        return false;
    }
    Com<IDXGIDevice> dxgiDevice;
    Com<IDXGIAdapter> adapter;
    hr = dup->device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(dxgiDevice.Out()));
    if (SUCCEEDED(hr))
        hr = dxgiDevice->GetAdapter(adapter.Out());
    if (FAILED(hr)) {
        m_problem = Failure("GetAdapter", hr);
        m_state = State::Unavailable;
        return false;
    }
    // The output whose rectangle is the one asked for (desktop coordinates from the virtual screen's corner).
    const win32::VirtualScreen screen = win32::QueryVirtualScreen();
    Com<IDXGIOutput1> chosen;
    for (UINT i = 0;; ++i) {
        Com<IDXGIOutput> output;
        // EnumOutputs answers DXGI_ERROR_NOT_FOUND past the last output, which ends the loop.
        if (adapter->EnumOutputs(i, output.Out()) != S_OK)
            break;
        DXGI_OUTPUT_DESC desc{};
        output->GetDesc(&desc);
        // With a second monitor left of the primary, the virtual screen may start at -1920: that
        // monitor's left edge becomes -1920 - (-1920) = 0 and the primary's 0 - (-1920) = 1920.
        const int x = desc.DesktopCoordinates.left - screen.left;
        const int y = desc.DesktopCoordinates.top - screen.top;
        const int w = desc.DesktopCoordinates.right - desc.DesktopCoordinates.left;
        const int h = desc.DesktopCoordinates.bottom - desc.DesktopCoordinates.top;
        if (x == left && y == top && w == width && h == height) {
            // If the interface is refused, chosen stays null and the test after the loop reports
            // the failure.
            output->QueryInterface(__uuidof(IDXGIOutput1), reinterpret_cast<void**>(chosen.Out()));
            dup->outputLeft = x;
            dup->outputTop = y;
            dup->outputWidth = w;
            dup->outputHeight = h;
            break;
        }
    }
    if (!chosen) {
        m_problem = "no output has the rectangle " + std::to_string(width) + "x" + std::to_string(height);
        m_state = State::Unavailable;
        return false;
    }
    hr = chosen->DuplicateOutput(dup->device.Get(), dup->duplication.Out());
    if (FAILED(hr)) {
        m_problem = Failure("DuplicateOutput", hr);
        // Refused for now (the secure desktop, too many duplications): worth asking again; otherwise not there.
        m_state = hr == E_ACCESSDENIED || hr == DXGI_ERROR_SESSION_DISCONNECTED ? State::Lost : State::Unavailable;
        return false;
    }
    // The duplicated image lives in GPU memory the CPU cannot map, so it is copied through this
    // staging texture. CopyResource needs the same size and a compatible format on both sides,
    // hence the output's dimensions and the BGRA format duplication delivers.
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = UINT(width);
    desc.Height = UINT(height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    hr = dup->device->CreateTexture2D(&desc, nullptr, dup->staging.Out());
    if (FAILED(hr)) {
        m_problem = Failure("CreateTexture2D", hr);
        m_state = State::Unavailable;
        return false;
    }
    // Installed only after every step has succeeded, so m_dup never holds a half-built set.
    m_dup = std::move(dup);
    m_state = State::Ready;
    m_problem.clear();
    return true;
}

bool DesktopDuplicationSource::Reopen() {
    // No rectangle has been asked for yet, so this probes the whole desktop as the constructor
    // does.
    if (m_width <= 0 || m_height <= 0) {
        const win32::VirtualScreen screen = win32::QueryVirtualScreen();
        return Open(0, 0, screen.width, screen.height);
    }
    return Open(m_left, m_top, m_width, m_height);
}

bool DesktopDuplicationSource::DesktopSize(int& width, int& height) {
    return win32::VirtualScreenSize(width, height);
}

bool DesktopDuplicationSource::BuildSurfaces(int width, int height) {
    return BuildSurfacesAt(0, 0, width, height);
}

bool DesktopDuplicationSource::BuildSurfacesAt(int left, int top, int width, int height) {
    // Stored before anything can fail, so that Reopen retries this rectangle.
    m_left = left;
    m_top = top;
    m_width = width;
    m_height = height;
    // A duplication already open on exactly this rectangle, such as the constructor's, is kept.
    if (!m_dup || m_dup->outputLeft != left || m_dup->outputTop != top || m_dup->outputWidth != width ||
        m_dup->outputHeight != height) {
        if (!Open(left, top, width, height))
            return false;
    }
    m_pixels.assign(size_t(width) * size_t(height), CPixel{0, 0, 0, 0});
    m_damage.Reset(height);
    // The first image after DuplicateOutput is the whole desktop; wait for it briefly so the first frame is real.
    for (int i = 0; i < 5 && m_state == State::Ready && !m_damage.Any(); ++i)
        TakeFrame(100);
    return m_state == State::Ready;
}

std::vector<MonitorArea> DesktopDuplicationSource::Monitors() {
    return win32::ListMonitors();
}

void DesktopDuplicationSource::TakeFrame(unsigned timeoutMs) {
    if (!m_dup || m_state != State::Ready)
        return;
    Duplication& d = *m_dup;
    // Only one frame may be held at a time: AcquireNextFrame fails with DXGI_ERROR_INVALID_CALL
    // until the previous one is given back.
    if (d.holdingFrame) {
        d.duplication->ReleaseFrame();
        d.holdingFrame = false;
    }
    DXGI_OUTDUPL_FRAME_INFO info{};
    Com<IDXGIResource> resource;
    HRESULT hr = d.duplication->AcquireNextFrame(timeoutMs, &info, resource.Out());
    // The state stays Ready and no row is marked; m_pixels still holds the last picture, which is
    // the current one.
    if (hr == DXGI_ERROR_WAIT_TIMEOUT)
        return; // nothing new on the screen
    // Access that was lost can be regained by a new duplication, so this is Lost; other failures
    // below count as Unavailable.
    if (hr == DXGI_ERROR_ACCESS_LOST || hr == DXGI_ERROR_INVALID_CALL) {
        m_problem = Failure("AcquireNextFrame", hr);
        m_state = State::Lost;
        return;
    }
    if (FAILED(hr)) {
        m_problem = Failure("AcquireNextFrame", hr);
        m_state = State::Unavailable;
        return;
    }
    // Set before the early returns below, so that even a frame without a new image is released by
    // the next call.
    d.holdingFrame = true;
    if (info.LastPresentTime.QuadPart == 0)
        return; // only the pointer moved
    DuplicatedFrameInfo frame;
    // More than one desktop update has been merged into this image since the last acquire.
    frame.wholeImageNew = info.AccumulatedFrames > 1;
    if (info.TotalMetadataBufferSize > 0) {
        // The buffer only grows and serves both lists in turn. The moves are therefore copied out
        // before the dirty rectangles overwrite them, and the total size is enough for either.
        if (d.metadata.size() < info.TotalMetadataBufferSize)
            d.metadata.resize(info.TotalMetadataBufferSize);
        UINT used = 0;
        hr = d.duplication->GetFrameMoveRects(UINT(d.metadata.size()),
                                              reinterpret_cast<DXGI_OUTDUPL_MOVE_RECT*>(d.metadata.data()), &used);
        frame.metadataRead = SUCCEEDED(hr);
        // The size used comes back in bytes: a move is a POINT and a RECT, 8 + 16 = 24 bytes, so
        // 48 bytes are two moves. For the dirty list, at 16 bytes each, 48 bytes are three
        // rectangles.
        for (UINT i = 0; frame.metadataRead && i < used / sizeof(DXGI_OUTDUPL_MOVE_RECT); ++i) {
            const auto& m = reinterpret_cast<const DXGI_OUTDUPL_MOVE_RECT*>(d.metadata.data())[i];
            frame.moves.push_back({int(m.SourcePoint.x),
                                   int(m.SourcePoint.y),
                                   {int(m.DestinationRect.left), int(m.DestinationRect.top),
                                    int(m.DestinationRect.right), int(m.DestinationRect.bottom)}});
        }
        hr = d.duplication->GetFrameDirtyRects(UINT(d.metadata.size()), reinterpret_cast<RECT*>(d.metadata.data()),
                                               &used);
        // True only when both lists were read; one alone would miss changes.
        frame.metadataRead = frame.metadataRead && SUCCEEDED(hr);
        for (UINT i = 0; frame.metadataRead && i < used / sizeof(RECT); ++i) {
            const RECT& r = reinterpret_cast<const RECT*>(d.metadata.data())[i];
            frame.dirty.push_back({int(r.left), int(r.top), int(r.right), int(r.bottom)});
        }
    }
    // Rectangles are in the output's own coordinates, which are the grabbed rectangle's.
    MarkDuplicatedFrame(frame, m_width, m_damage);
    Com<ID3D11Texture2D> texture;
    hr = resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(texture.Out()));
    if (FAILED(hr)) {
        m_state = State::Lost;
        return;
    }
    d.context->CopyResource(d.staging.Get(), texture.Get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Map waits until the GPU has finished the copy, so the rows read below are complete.
    hr = d.context->Map(d.staging.Get(), 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(hr)) {
        m_state = State::Lost;
        return;
    }
    const auto* from = static_cast<const unsigned char*>(mapped.pData);
    // The driver may pad each row, so the source advances by RowPitch bytes while m_pixels is
    // packed at m_width pixels a row. Rows without damage keep their earlier content, which is
    // still right.
    for (int y = 0; y < m_height; ++y)
        if (m_damage.AnyInRows(y, 1))
            std::memcpy(m_pixels.data() + size_t(y) * size_t(m_width), from + size_t(y) * mapped.RowPitch,
                        size_t(m_width) * sizeof(CPixel));
    d.context->Unmap(d.staging.Get(), 0);
}

void DesktopDuplicationSource::BeginFrame(int) {
    // Damage covers one frame only, so what the last one marked is dropped first. The zero timeout
    // means a still screen does not hold up the capture thread.
    m_damage.Clear();
    TakeFrame(0);
}

const DamageRows* DesktopDuplicationSource::FrameDamage() {
    // The same object every time; its content changes with the next BeginFrame.
    return &m_damage;
}

CPixel* DesktopDuplicationSource::GrabRows(int top, int rows) {
    // With a height of 1080, top 1072 takes 8 rows at most; a ninth is refused.
    if (m_state != State::Ready || top < 0 || rows <= 0 || top + rows > m_height || m_pixels.empty())
        return nullptr;
    // At a width of 1920, row 16 starts at pixel 16 * 1920 = 30720. The memory stays the source's
    // own, and the next BeginFrame may change it.
    return m_pixels.data() + size_t(top) * size_t(m_width);
}

bool DesktopDuplicationSource::PointerPosition(int& x, int& y) {
    return WindowsCursor::PositionOnDesktop(x, y);
}

CursorImage DesktopDuplicationSource::QueryCursor() {
    return m_cursor.Query();
}

int DesktopDuplicationSource::ProcessorCount() {
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency gives 0 when the number is unknown; callers get at least 1.
    return n == 0 ? 1 : int(n);
}
