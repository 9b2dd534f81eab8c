#include "station/DistinctNames.h"

#include <map>

namespace {

// Each name that occurs more than once among `names`.
std::map<std::string, int> Counts(const std::vector<std::string>& names) {
    std::map<std::string, int> counts;
    for (const std::string& name : names)
        ++counts[name];
    return counts;
}

std::string WithAddress(const ShownPeer& peer, bool port) {
    const std::string address = port && peer.port != 0 ? peer.address + ":" + std::to_string(peer.port) : peer.address;
    if (peer.address.empty())
        return peer.name;
    if (peer.name == peer.address || peer.name.empty())
        return address;
    return peer.name + " (" + address + ")";
}

} // namespace

std::vector<std::string> DistinctNames(const std::vector<ShownPeer>& peers) {
    std::vector<std::string> shown;
    shown.reserve(peers.size());
    for (const ShownPeer& peer : peers)
        shown.push_back(peer.name);
    // Each step only touches the names the step before left equal, so a unique name is never made longer.
    for (int step = 0; step < 2; ++step) {
        const std::map<std::string, int> counts = Counts(shown);
        for (size_t i = 0; i < peers.size(); ++i)
            if (counts.at(shown[i]) > 1)
                shown[i] = WithAddress(peers[i], step == 1);
    }
    const std::map<std::string, int> counts = Counts(shown);
    std::map<std::string, int> numbered;
    for (std::string& name : shown)
        if (counts.at(name) > 1)
            name += " #" + std::to_string(++numbered[name]);
    return shown;
}
