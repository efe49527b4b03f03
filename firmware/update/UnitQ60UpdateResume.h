#pragma once
// An update that fails after the update module started leaves the analyzer in that
// module: it answers the update's requests but no query, so a new run of the program
// would not find it. Before each update the program keeps what the query read of the
// analyzer in its data folder; a later query that finds nothing there looks for the
// module with the update's first request and, when it answers, takes the analyzer as
// kept, so that the update can be repeated without a power cycle. The file goes once
// the analyzer was updated.

#include "UnitKeloQ60ComCl.h"

#include <cstdint>
#include <string>

struct TQ60UpdateResumeRecord {
    std::string PortName;
    int QueryAddress = 0;          // as the query dialog asked for it
    uint8_t Address = 0;           // as the update talks to it
    bool Ibis = false;             // the analyzer's link before the switch to VKX
    bool J1708 = false;
    uint32_t Asc0BaudRate = 0;
    bool Ktlp = false;             // the update ran over KTLP
    TQ60ReadOut ReadOut;           // what the query read
};

// DataFolder + "Q60_Update-unfinished-" + port + "-" + address + ".ini".
std::string Q60UpdateResumeFileName(const std::string &DataFolder, const std::string &PortName, int QueryAddress);
// Written and flushed to the disk with its folder entry; false with Error (naming the file
// and why) when that cannot be done, or when anything but a regular file holds the name
// (a folder, a link, a pipe), which is left as it is.
bool WriteQ60UpdateResume(const std::string &FileName, const TQ60UpdateResumeRecord &Record, std::string &Error);
// False when the file is missing, no regular file, or damaged (a field missing or out of range).
bool ReadQ60UpdateResume(const std::string &FileName, TQ60UpdateResumeRecord &Record);
