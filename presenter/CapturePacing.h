#pragma once
// How the capture thread spaces its cycles: a frame interval from the frame rate, and a back-off factor from the
// CPU budget, so that with a factor f the cycles take at most 100 / (100 + f) of the thread's time.

namespace capture_pacing {

// b = load x processors (or load alone when that is not positive), at most 100; factor = (100 - b) * 100 / b.
// A budget below 1 % counts as 1 %, so the division always has a divisor.
int PacingFactor(int maxCpuLoad, int processors);
// 1000 / frame rate; a rate below 1 counts as 1 frame per second.
int FrameInterval(int frameRate);
// Milliseconds to sleep after a cycle that took dt ms: max(interval - dt, factor * dt / 100). 0 only yields.
int SleepAfterCycle(int frameInterval, int pacingFactor, int dt);

} // namespace capture_pacing
