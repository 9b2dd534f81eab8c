#pragma once
// The page a browser presents from (station/browser/present.html, a Qt resource): HTML, script and style in one
// file, nothing fetched from elsewhere. What the page must know of the station is rendered into it as JSON when
// it is served: the description, whether a password (or a screen code) is asked for, the codecs the station
// decodes in the order it prefers them, and the texts the station's message tables hold for the page.

#include <QByteArray>
#include <string>
#include <vector>

namespace browserpage {

struct Facts {
    std::string description; // may be empty
    std::string name;        // the station's host name, shown when there is no description
    bool needPassword = false;
    bool needCode = false;
    std::vector<int> codecs; // wire::VideoCodec values, preferred first
};

// The station's facts now: settings, host name, the decoders libavcodec has.
Facts CurrentFacts();
// The page with the facts rendered into it.
QByteArray Render(const Facts& facts);

} // namespace browserpage
