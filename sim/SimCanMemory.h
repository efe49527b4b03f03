#pragma once
// The EEPROMs of the sensors on the simulated CAN bus, kept in the state folder as the
// analyzers' flash is: "cansensor-<node in hex>-eeprom.bin". The scenario's keys give a
// sensor's first EEPROM; once the state folder holds one of a size a sensor has (256, 512
// or 2048 bytes), that one is the sensor's memory, and what the tools write into it over
// the bus is stored after each frame that changed it, so that a restarted simulator
// answers with what was configured.

#include <string>

namespace sim {

class CanBus;
class CanDevices;

// Loads or first writes each sensor's EEPROM file and keeps it up to date from then on.
// To be called once the bus's other devices have added their handlers (and built their
// images): the frames are handed on in the order the handlers were added. False with a
// message when a file cannot be written.
bool KeepBusSensorEeproms(CanBus &Bus, CanDevices &Devices, const std::string &StateDir, std::string &Error);

} // namespace sim
