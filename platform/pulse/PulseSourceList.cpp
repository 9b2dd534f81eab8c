/*
 * Turns PulseAudio's asynchronous source query into one blocking call over a connection that lives
 * only that long. ListSources starts the query and waits under the loop lock, while OnSource runs
 * on the loop's thread, appends an entry per source and signals when the list ends.
 */
#include "platform/pulse/PulseSourceList.h"

#include "platform/pulse/PulseConnection.h"

namespace pulse {

namespace {

struct Listing {
    pa_threaded_mainloop* loop;
    std::vector<audio::AudioSourceInfo>* out;
};

void OnSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* listing = static_cast<Listing*>(userdata);
    // eol is positive after the last source and negative on an error; info holds nothing in either
    // case, so both just wake the waiter.
    if (eol || !info) {
        pa_threaded_mainloop_signal(listing->loop, 0);
        return;
    }
    audio::AudioSourceInfo s;
    s.name = info->name ? info->name : "";
    s.description = info->description && *info->description ? info->description : s.name;
    // A monitor records what an output plays: the analog "what you hear" input of a sound card.
    s.kind =
        info->monitor_of_sink != PA_INVALID_INDEX ? audio::AudioSourceKind::Analog : audio::AudioSourceKind::Microphone;
    listing->out->push_back(std::move(s));
}

} // namespace

bool PulseSourceLister::ListSources(std::vector<audio::AudioSourceInfo>& out) {
    out.clear();
    PulseConnection connection;
    if (!connection.Connect("Orvane source list"))
        return false;
    Listing listing{connection.Mainloop(), &out};
    // Declared after the connection, so it is unlocked before the connection is destroyed.
    PulseConnection::Lock lock(connection);
    return connection.WaitFor(pa_context_get_source_info_list(connection.Context(), OnSource, &listing));
}

} // namespace pulse
