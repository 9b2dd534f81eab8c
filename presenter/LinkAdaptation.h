#pragma once
// How the capture adapts to the reply time of the bandwidth probe, and whether the projector's screen asks for a
// smaller resolution. Plain rules, so the lifecycle can be tested without a station.

namespace link_adaptation {

struct Decision {
    int sendWindow;   // 0 = keep the current one
    int quality;      // 0 = keep
    int frameRate;    // 0 = keep
    bool askSlowLink; // show "littleslow"
};

// Reply time in milliseconds → what to change. Thresholds 50, 100 and 400 ms, inclusive upper bounds.
constexpr Decision ForReplyTime(long long ms) {
    if (ms <= 50)
        return {0, 0, 0, false};
    if (ms <= 100)
        return {6, 45, 0, false};
    if (ms <= 400)
        return {4, 35, 8, true};
    return {2, 35, 2, true};
}

// The presenter's screen is larger than the projector's when it is wider or taller.
constexpr bool NeedsSmallerResolution(int screenW, int screenH, int projectorW, int projectorH) {
    return screenW > projectorW || screenH > projectorH;
}

} // namespace link_adaptation
