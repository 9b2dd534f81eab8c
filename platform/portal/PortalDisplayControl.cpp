/*
 * Supplies the one display capability note that explains why a monitor choice has no effect.
 */
#include "platform/portal/PortalDisplayControl.h"

DisplayCapabilities PortalDisplayControl::Capabilities() const {
    DisplayCapabilities can;
    can.monitorChoiceNote =
        "is not used on Wayland: the monitor is the one chosen in the desktop's screen-sharing dialog";
    return can;
}
