/*
 * Builds the presenter's table once and hands out a reference to it on each call. The texts are
 * stored with their printf-style conversions unfilled.
 */
#include "common/text/PresenterMessages.h"

const MessageTable& PresenterMessages() {
    // A function-local static is initialised exactly once, even when several threads make the
    // first call together; the others wait until the table is filled and sorted.
    static const MessageTable table = [] {
        MessageTable t;
        t.add("askres", "Your screen resolution is larger than the projector supports.\r\nChange it to %dx%d now?");
        t.add("badpsw", "Wrong password: access denied.");
        t.add("cannotchange", "Could not change the resolution; please change it yourself.");
        t.add("closewar", "Do you really want to close the client?");
        t.add("connotcon", "Could not connect to the server.");
        t.add("fpsinfo", "Orvane Client\r\nFPS=%.1f, Band Width=%.1f Kbps");
        t.add("littleslow", "The network may be too slow for real-time screen video. Continue?");
        t.add("serverinfo", "Server: %s\r\nScreen: %dx%d\r\nStatus: %s\r\nDescription:\r\n%s");
        // Lookup forgives only letter case, so a key must be spelled exactly as here or the result
        // is an empty text.
        t.add("tittle", "Orvane - Client");
        t.add("unknown", "Unknown status");
        // Why a connection failed or ended, and where the presentation goes.
        t.add("failname", "The name %s cannot be found. Check the address of the projector PC.");
        t.add("failrefused", "No station answers at %s, port %d. Check that OrvaneStation runs on the projector PC.");
        t.add("failunreach", "The address %s, port %d cannot be reached. Check the network and the address.");
        t.add("failfull", "The station at %s, port %d has no free place: it has as many presenters as it takes.");
        t.add("failsilent", "The station at %s, port %d stopped answering.");
        t.add("failbroken", "The station at %s, port %d sent data that is not understood.");
        t.add("failclosed", "The station at %s, port %d closed the connection.");
        t.add("failother", "Cannot connect to %s, port %d: %s.");
        t.add("badpswagain", "Type the station's password again and press OK.");
        t.add("connecting", "Connecting to %s, port %d ...");
        t.add("presenting", "Presenting to %s (%s)");
        t.add("presentingaddr", "Presenting to %s");
        t.add("paused", "Paused");
        // Needed before any lookup, as the texts above are not in key order. Unsorted, a search
        // for "unknown" (index 9 of 23) would probe index 11, "failrefused", go right and miss it.
        t.sort();
        return t;
    }();
    return table;
}
