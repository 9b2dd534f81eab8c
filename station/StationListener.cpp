/*
 * Opens the listening socket in two steps and offers each connection that arrives without error to
 * the channel list before the base class handles the event.
 */
#include "station/StationListener.h"

#include "station/ChannelList.h"

int StationListener::Open(unsigned port, const char* address) {
    if (!Create(port, address))
        return 0;
    if (!Listen(kBacklog)) {
        Close();
        return 0;
    }
    return 1;
}

void StationListener::OnAccept(int error) {
    if (error == 0)
        m_channels.Admit(*this);
    StreamSocket::OnAccept(error);
}
