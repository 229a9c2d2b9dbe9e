/*
 * Sets the flag before the listener runs, so woken waits see it.
 */
#include "pc/power_switch.h"

namespace pc {

void power_switch::switch_off() {
    off_.store(true);
    if (off_listener_) off_listener_();
}

}  // namespace pc
