#pragma once
// An analyzer's configuration memory in one of the layouts the configuration assistant
// reads: kernel data at 0x3F00 (version 1.0: 136 bytes, 1.2: 148 bytes; 1.1 gives only the
// version bytes, a layout no program supports) with the platform's signature (5.93) in
// sector 0's trailer and its description at 0x3EC4, the parameter block at 0x4000 with its
// sections, and the two firmware names at 0x20000 and 0x30000, each name with its CRC-32.
// Written into the analyzer's flash image on the control channel:
//
//   CONFIGBLOCK <addr> <kernel> <parameter> [fa count | sensors per area [sensor type no
//               [system interface [start-up protocol]]]]
//       e.g. CONFIGBLOCK 1 1.2 1.7: kernel data 1.2, parameters 1.7, two function areas
//       (fa count 1..16) of one sensor each, or as many areas as the list "2,1" has items,
//       with that many sensors each (16 at most in all), numbered from 1 through the areas,
//       each at the CAN address of its number; OK <bytes of the parameter record>. Every sensor gets the type
//       number given (0 when none is); the kernel data's system interface text is the one
//       given (at most 16 characters, no blank; "ASC0-RS232" when none is), e.g. ZORAVE-GPRS
//       for an analyzer whose system interface is the telematics module, ASC0-J1708 for one
//       on a J1708 bus; the start-up protocol number (0 universal, 2 IBIS, 3 J1708; 0 when
//       none is) goes into the parameter block.

#include "SimLink.h"

#include <optional>
#include <string>

namespace sim {

// The answer to a CONFIGBLOCK line, or nothing for another line.
std::optional<std::string> ConfigBlockCommand(Link &link, const std::string &line);

} // namespace sim
