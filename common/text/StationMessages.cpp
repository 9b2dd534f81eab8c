#include "common/text/StationMessages.h"

const MessageTable& StationMessages() {
    static const MessageTable table = [] {
        MessageTable t;
        t.add("all", "Show all channels");
        t.add("connotwritereg", "Failed to write registry");
        t.add("inputname", "Please input file name of output exe");
        t.add("notclient", "Not a valid client templates");
        t.add("pswsame", "2 Passwords must be same");
        t.add("unexpectedexe", "Unexpected error when write exe file");
        t.sort();
        return t;
    }();
    return table;
}
