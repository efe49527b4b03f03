#pragma once
// The telematics (GPRS) module behind an analyzer: the analyzer forwards the VKX frames
// addressed to 253 to it, and its answers come back from 253. It runs either its
// application or its loader, and keeps a 64 KB flash (module address 0x1000000 | offset):
// sectors of 128 bytes below 0x1100, of 256 bytes in 0x1100-0x11FF and of 512 bytes from
// 0x1200 on; erasing sets a sector to 0xFF, programming can only clear bits.
//
//   application  answers 'V' 2.0 with a 'V' 1.0 reply (its software name, version, date) and
//                'g' 1.0 with a position; it may rewrite only the loader's area 0x1100-0x1FFF
//   loader       started by 'R' 1.0 with the byte 'L'; answers 'V' 2.0 with 'V' 2.0 "ZMS Loader";
//                may erase and write everything but its own area 0x1100-0x1FFF
//   'U' 1.0 0    a reset, acknowledged; it then runs the application when the flash holds
//                the start marker 0x00 0x12 at 0xFFFE, else its loader
//
// Control lines:
//   TELEMATICS ON <addr> [name]   the module sits behind analyzer <addr> with its application
//                                 <name> (default ZMS0100) in flash and the start marker set
//   TELEMATICS OFF                no module any more
//   TELEMATICS STATE              OK <APP|LOADER|CUT> name=<software name> erases=<n> writes=<n>
//                                 resets=<n>
//   TELEMATICS FLASH <start> <n>  OK <hex bytes of its flash>; start hex (0..FFFF), n decimal
//                                 (at most 4096)
//   TELEMATICS CUT <n>|OFF        after n more accepted writes the module is cut off (as a
//                                 pulled cable or a power loss in the middle of an update): it
//                                 hears and answers nothing until TELEMATICS CUT OFF, and keeps
//                                 what was written up to then

#include <optional>
#include <string>

namespace sim {

class Control;
class Link;

// Adds the module's line handler to Link and its commands to Control.
void AddTelematicsModule(Control &control, Link &link);

} // namespace sim
