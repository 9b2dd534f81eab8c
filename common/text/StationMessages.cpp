/*
 * Builds the station's table on the first call and returns that same table afterwards, with
 * conversions such as %s left unfilled.
 */
#include "common/text/StationMessages.h"

const MessageTable& StationMessages() {
    static const MessageTable table = [] {
        MessageTable t;
        t.add("all", "Show all channels");
        t.add("connotwritereg", "Could not write the autostart entry.");
        t.add("inputname", "Please enter the name of the file to write.");
        t.add("notclient", "The client template is not valid: the copy has no list of server addresses.");
        t.add("pswsame", "The two passwords must be the same.");
        t.add("unexpectedexe", "Unexpected error while writing the program file.");
        t.add("clientwritten", "Wrote %s.\r\nIt is an executable program: run it on a presenter's PC, and it offers "
                               "the listed addresses.");
        t.add("nohelpviewer", "No program could open the user manual (a PDF viewer is needed).\r\nThe manual is "
                              "at %s");
        // The port is a %s here, so it must be supplied as text, unlike the %d in the presenter's
        // texts.
        t.add("porttaken", "TCP port %s is in use by another program, so presenters cannot connect.\r\nClose that "
                           "program, or start the station on another port: OrvaneStation --port N");
        // Unsorted, a search for "clientwritten" (index 6 of 9) would probe "pswsame" at index 4,
        // go left and miss it.
        t.sort();
        return t;
    }();
    return table;
}
