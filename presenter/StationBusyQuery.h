#pragma once
// One discovery question put to a station's discovery port, waiting for its answer on the calling thread: is the
// station busy? Used when a station closed a new connection at once, to tell a full station from one that went
// away. The socket is connected to the station's address, so only its datagrams are read, and a reply counts only
// when it is believable (discovery::AcceptReply).

#include <string>

// 1 busy, 0 free, -1 when the name does not resolve, nothing believable came back within `timeoutMs`, or no socket
// could be had. The wait blocks the caller: a station answers in milliseconds, and a second is all a firewall
// that swallows the question costs.
int AskStationBusy(const std::string& address, int discoveryPort, int timeoutMs = 1000);
