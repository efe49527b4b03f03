#pragma once
// The IBIS telegram of the family's own extension that asks an analyzer listening
// on its IBIS port to switch that port to VKX, optionally at a given baud rate.
// Only the telegram is built here; sending it and reopening the port is the caller's.

#include <cstdint>
#include <string>

// "b!", the address as one IBIS digit, "KELO", end and check characters.
void BuildIbisKeloRequest(uint8_t Address, std::string &Telegram);
// The same, with Baud in decimal behind "KELO" unless it is 38400 (the analyzer's default).
void BuildIbisKeloRequestBaud(uint8_t Address, int32_t Baud, std::string &Telegram);
