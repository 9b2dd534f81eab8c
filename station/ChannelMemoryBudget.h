#pragma once
// What one presenter channel may hold in memory at most, so that one hostile channel stays under 512 MiB and
// four under 2 GiB. A channel that would go past a part of it is closed, like a framing violation, before the
// memory is taken.
//
//   decoder          kDecoderBytes    the two pictures (the one decoded into and the one on show), the inflated
//                                     sections of a frame at their full capacities and the block history. A
//                                     3840 x 2160 stream needs at most about 367 MiB here
//                                     even if every one of its 32400 block positions filled all 9 history slots;
//                                     the recorded workloads use far less.
//   frame queue      ChannelQueues::kFrameQueueByteLimit (64 MiB) and kFrameQueueEntryLimit frames
//   audio queue      ChannelQueues::kAudioQueueBlockLimit blocks of at most StationChannel::kMaxAudioPayload bytes
//   receive buffer   one largest message (MessageConnection::kReceiveReserve)
//
// In all about 450 MiB for a channel at its limits.

#include <cstddef>

namespace channelmemory {

inline constexpr size_t kDecoderBytes = size_t(384) << 20;

} // namespace channelmemory
