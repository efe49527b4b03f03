#pragma once
// Installation mode over the service port: the helpers that turn a serial function
// area into what the analyzer needs for a single-area stream, and that cut a
// whole-analyzer stream into the values of each area. The mode itself is run by
// TKeloQ60ComPort (ReopenForAnalyzer, StartInstallationForFA, InstallationModeTick).

#include <cstdint>
#include <string>

class TKeloAnaCom;
class TKeloFACom;

// 255 bytes: {element code OR 0x0C, element address} per element of the area's
// cycle table in element order, then 0xFF up to the end.
std::string BuildFAElementTable(const TKeloFACom *Area);
// The sensors of the analyzer's areas that come before Area in its area table.
int FAElementOffset(const TKeloFACom *Area);
// From Data (cycles of 2-byte values of all the analyzer's elements) the values of
// the elements whose function area is FAAddr, cycle after cycle; Count elements a cycle.
std::string ElementCodesOfFA(const TKeloAnaCom *Analyzer, uint8_t FAAddr, int Count, const std::string &Data);
