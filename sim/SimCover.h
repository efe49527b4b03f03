#pragma once
// Covering the sensors of an analyzer in installation mode: while a sensor is
// covered, the values of its elements in the analyzer's stream (over all its function
// areas, or over one area's elements) become a covered pattern, so that a program
// watching the stream can tell which sensor was covered. Which stream value belongs to
// which sensor is read from the analyzer's configuration in its flash image: the
// element list (cycle table) names the sensor of each element in stream order, the
// sensors' area assignments say which of them an area's stream carries.
//
//   COVER <addr> <sensor> [value]    sensor 1..16 of the configuration is covered: its
//                                    values become value (default: 40 for a distance
//                                    sensor, whose type name begins with "RNGE7" or
//                                    "Distance Sensor", else 4000)
//   UNCOVER <addr> <sensor>|*        back to its resting value (distance 200, else 500)
//   COVERED <addr>                   OK <covered sensors, comma-separated, or ->
//
// From the first COVER or UNCOVER on, every element of a configured sensor sends its
// resting or covered value instead of the test ramp; values beyond the element list
// keep the ramp.

#include <optional>
#include <string>

namespace sim {

class Control;
class Link;

// Adds the three commands to Control for the analyzers of Link. The analyzers whose
// scenario asks for it (Resting=1) stream their resting values from the start.
void AddCoverCommands(Control &control, Link &link);

} // namespace sim
