/*
 * Supplies the station's texts, both for its own dialogs and menus and for the page of a browser
 * presenter, from a table separate from the presenter's. Some keys, such as paused and
 * alreadyrunning, exist in both tables, and alreadyrunning has a placeholder only here, so the two
 * tables cannot stand in for each other.
 */
#include "common/text/StationMessages.h"

const MessageTable& StationMessages() {
    // Every placeholder here is %s, so numbers are filled in as text: porttaken takes its port as
    // a string, whereas the presenter's table uses %d for ports. The question before ending is
    // three entries, not one pattern: endnobody for no presenter, endone for exactly 1, and
    // endmany for more, with the number put in, for example "3". Entries with equal wording are
    // still independent, so changing paused leaves webpaused as it was.
    static const MessageTable table{
        {"all", "Show all channels"},
        {"connotwritereg", "Could not write the autostart entry."},
        {"inputname", "Please enter the name of the file to write."},
        {"notclient", "The client template is not valid: the copy has no list of server addresses."},
        {"pswsame", "The two passwords must be the same."},
        {"unexpectedexe", "Unexpected error while writing the program file."},
        {"clientwritten", "Wrote %s.\r\nIt is an executable program: run it on a presenter's PC, and it offers "
                          "the listed addresses."},
        {"nohelpviewer", "No program could open the user manual (a PDF viewer is needed).\r\nThe manual is "
                         "at %s"},
        {"porttaken", "TCP port %s is in use by another program, so presenters cannot connect.\r\nClose that "
                      "program, or start the station on another port: OrvaneStation --port N"},
        {"endnobody", "End Orvane? Presenters can then no longer connect."},
        {"endone", "End Orvane? This ends the presentation of 1 presenter."},
        {"endmany", "End Orvane? This ends the presentations of %s presenters."},
        {"idlemenu", "Menu: right-click or F10. Left-click or Escape puts this screen away."},
        {"alreadyrunning", "Orvane is already running on this computer (TCP port %s).\r\nIts menu is in the "
                           "notification area, or right-click its screen or press F10 there."},
        {"paused", "Paused"},
        {"connlost", "Connection lost"},
        {"owncertificate", "The certificate and key cannot be used:\r\n%s\r\nChoose other files, or leave both "
                           "fields empty for the station's own key."},
        {"nokeyplace", "The client template has no place for the station's key: the copy learns it at its first "
                       "connection instead."},
        {"soundfrom", "Sound from %s"},
        // Moderation: a newcomer waits for the operator.
        {"wantstopresent", "%s wants to present"},
        {"heldshow", "Show"},
        {"heldrefuse", "Refuse"},
        {"menushow", "Show %s"},
        {"menurefuse", "Refuse %s"},
        {"askbeforeshowing", "Ask before showing a new presenter"},
        // The presenting page's texts (BrowserPage renders them into it).
        {"webpresenting", "Presenting to %s"},
        {"webpaused", "Paused"},
        {"webended", "The station's operator ended your presentation"},
        {"webstopped", "You stopped presenting"},
        {"webbadpsw", "Wrong password: access denied."},
        {"webcodec", "This station does not decode %s video."},
        {"websize", "This station shows screens of up to 3840 x 2160 pixels; this one is %s."},
        {"webstreamset", "The stream was announced twice."},
        {"weblost", "The connection to the station was lost"},
        {"webbadcode", "Wrong screen code: access denied. Type the code shown on the projector."},
        {"webbadsecret", "Wrong password or screen code: access denied."},
        {"nopassword", "Presenters need a password, but none is set.\r\nType the password in both fields, or "
                       "untick \"Presenters need a password\"."},
    };
    // Returned as const, so callers can reach lookup() and size() but not add() or sort(), which
    // could move or reorder the strings that earlier lookups still refer to.
    return table;
}
