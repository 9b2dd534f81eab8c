/*
 * Supplies the texts the presenter program shows, from one table held inside a function. The first
 * call copies the literals into the table, whose constructor sorts them, and every call returns a
 * reference to that same object. A caller passes a key to lookup() and gets the text with its
 * placeholders still unfilled. Because a key that is not listed gives an empty string and no
 * error, renaming a key means changing the places that look it up as well.
 */
#include "common/text/PresenterMessages.h"

const MessageTable& PresenterMessages() {
    // The list may be written in any order, here by topic, because the constructor sorts it. Keys
    // must differ by more than letter case: std::sort does not keep equal keys in order, so
    // lookup() could return either text. The 41 entries need at most 6 comparisons; for "paused"
    // the probes are 20 failsilent, 30 operatorwaiting, 35 reconnectclosed, 32 pausedinfo and 31
    // paused. Placeholders are printf-style, and their order and types belong to the entry: a
    // reworded failother has to keep %s, %d, %s.
    static const MessageTable table{
        {"askres", "Your screen resolution is larger than the projector supports.\r\nChange it to %dx%d now?"},
        {"badpsw", "Wrong password: access denied."},
        {"cannotchange", "Could not change the resolution; please change it yourself."},
        {"closewar", "Do you really want to close the client?"},
        {"connotcon", "Could not connect to the server."},
        {"fpsinfo", "Orvane Client\r\nFPS=%.1f, Bandwidth=%.1f Kbps"},
        {"littleslow", "The network may be too slow for real-time screen video. Continue?"},
        {"serverinfo", "Server: %s\r\nScreen: %dx%d\r\nStatus: %s\r\nDescription:\r\n%s"},
        {"tittle", "Orvane - Client"},
        {"unknown", "Unknown status"},
        // Why a connection failed or ended, and where the presentation goes.
        {"failname", "The name %s cannot be found. Check the address of the projector PC."},
        {"failrefused", "No station answers at %s, port %d. Check that OrvaneStation runs on the projector PC."},
        {"failunreach", "The address %s, port %d cannot be reached. Check the network and the address."},
        {"failfull", "The station at %s, port %d has no free place: it has as many presenters as it takes."},
        {"failsilent", "The station at %s, port %d stopped answering."},
        {"failbroken", "The station at %s, port %d sent data that is not understood."},
        {"failclosed", "The station at %s, port %d closed the connection."},
        {"failother", "Cannot connect to %s, port %d: %s."},
        {"badpswagain", "Type the station's password again and press OK."},
        {"connecting", "Connecting to %s, port %d ..."},
        {"presenting", "Presenting to %s (%s)"},
        {"presentingaddr", "Presenting to %s"},
        {"notencrypted", "%s (not encrypted)"},
        // The station's key is not the one pinned at the first encrypted contact with its address.
        {"identitychanged",
         "The station at %s presents another identity than before: its key has changed since the first connection, "
         "or another machine answers at its address.\r\nFingerprint before: %s\r\nFingerprint now: %s\r\n"
         "Nothing has been sent to it. Compare the new fingerprint with the one the station shows (OrvaneStation "
         "--fingerprint). Connect, and trust the new identity from now on?"},
        {"identityrefused", "The station at %s presents another identity than before; not connected."},
        {"identitynoask",
         "Not connecting: there is no way to ask here whether to trust it. Connect once with the window shown to "
         "confirm it."},
        {"downgraded",
         "The station at %s speaks encrypted sessions, but the encrypted connection failed; not connected without "
         "encryption."},
        {"paused", "Paused"},
        // Access refused over the access exchange, or for what this connection cannot prove.
        {"badcode", "Wrong password or code: access denied."},
        {"badcodeagain", "Type the station's password and the code shown on its projector again and press OK."},
        {"coderequired",
         "The station asks for the code shown on its projector, which only an encrypted connection can prove: "
         "connect without --plain and type the code."},
        {"secureonly", "The station accepts only encrypted connections: connect without --plain."},
        // The room: what the station's operator decided, and the presenter's own state.
        {"operatorended", "The station's operator ended your presentation."},
        {"operatorrefused", "The station's operator did not let your presentation be shown."},
        {"operatorwaiting", "Waiting for the station's operator to show your presentation ..."},
        {"reconnectclosed", "Connection closed."},
        {"reconnectnever", "Not connected."},
        {"pausedinfo", "Orvane Client\r\nNothing is sent while paused."},
        {"alreadyrunning", "OrvanePresenter is already running on this desktop: this is its window.\r\nTo present "
                           "with another copy (a client made for a station), end this one first with Exit."},
        {"anotherrunning", "OrvanePresenter is already running on this desktop; its window is shown instead."},
        {"codeneeded",
         "The station asks for the code shown on its projector: type it beside the password and press OK."},
    };
    // The table is a function-local static, so the language builds it once even when two threads
    // make the first call together, and the reference stays valid until static objects are
    // destroyed at exit.
    return table;
}
