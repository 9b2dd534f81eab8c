#pragma once
// Replays a recorded workload (a folder of PNG pictures of the whole screen, in name order) on the root
// window of an X display: each picture is put whole with xcb PutImage, at a fixed rate or as fast as the
// server takes them, looping. The display then looks to a screen sender (the presenter, a VNC server) as it
// did while recording.

#include <QImage>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// The pictures of one workload, as 32-bit rows (B, G, R, X in memory: the ZPixmap layout of a depth-24
// screen).
class WorkloadPictures {
public:
    // Loads FOLDER/*.png in name order; pictures of another size than the first are left out.
    explicit WorkloadPictures(const std::string& folder);
    bool empty() const { return m_pictures.empty(); }
    size_t size() const { return m_pictures.size(); }
    int width() const { return m_pictures.empty() ? 0 : m_pictures[0].width(); }
    int height() const { return m_pictures.empty() ? 0 : m_pictures[0].height(); }
    const QImage& operator[](size_t i) const { return m_pictures[i]; }

private:
    std::vector<QImage> m_pictures;
};

class WorkloadReplayer {
public:
    // The pictures must outlive the replayer. ok() is false when the display cannot be opened or its root
    // window is not a depth-24 screen of the pictures' size.
    WorkloadReplayer(const std::string& display, const WorkloadPictures& pictures);
    ~WorkloadReplayer();
    WorkloadReplayer(const WorkloadReplayer&) = delete;
    WorkloadReplayer& operator=(const WorkloadReplayer&) = delete;
    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }

    // Shows the first picture, waits until the server has it, and goes on in a loop on a thread of its own:
    // `rate` pictures a second, or as fast as the server takes them when rate <= 0.
    void Start(double rate);
    void Stop();
    // Pictures the server has taken since Start (the replay thread is the only writer).
    uint64_t Shown() const { return m_shown.load(); }

private:
    void Show(size_t index);
    void Run(double rate);

    const WorkloadPictures& m_pictures;
    struct xcb_connection_t* m_connection = nullptr;
    uint32_t m_root = 0;
    uint32_t m_gc = 0;
    int m_rowsPerRequest = 0;
    bool m_ok = false;
    std::string m_error;
    std::atomic<int> m_stop{0};
    std::atomic<uint64_t> m_shown{0};
    std::thread m_thread;
};
