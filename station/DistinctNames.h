#pragma once
// The names the operator tells presenters apart by, on labels and in menus. Each presenter's own name (announced,
// reverse, or its address) is kept while no other presenter shows the same; two equal names get the address beside
// them ("Ada (10.88.0.2)"), and where that still repeats (several presenters on one computer) the port too
// ("Ada (10.88.0.2:50412)", or "10.88.0.2:50412" for a name that is the address); where even that repeats (no
// port known), a number in slot order ("Ada (10.88.0.2) #2"). Plain C++.

#include <cstdint>
#include <string>
#include <vector>

struct ShownPeer {
    std::string name;    // the name to show when nobody else has it
    std::string address; // dotted; empty when not known
    uint16_t port = 0;   // 0 when not known
};

// One shown name per peer, in the same order; every two peers whose entries differ in any way get different names.
std::vector<std::string> DistinctNames(const std::vector<ShownPeer>& peers);
