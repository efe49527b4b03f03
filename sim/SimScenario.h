#pragma once
// The scenario file: which COM name the simulator takes and which analyzers
// answer behind it. Ini-style text, one key per line, ";" starts a comment, one
// [Analyzer] section per analyzer. The example below is read as it stands (a test
// keeps it so); the comments name the fields of each value:
//
//   [Port]
//   Name=COM40
//   Echo=1                    ; 1: every byte goes back as on a 2-wire bus (default 0)
//   [Analyzer]
//   Address=1
//   Name=KELO-Q60C            ; identification name
//   Year=7
//   Serial=1234
//   Number=0x4000
//   Pairs=1:65,2:66           ; identification pairs first:second
//   Flags17=1,1,0,1,0,0,1
//   Product1=Q60C|FW0512|BOOT0102|0,7,0,0,4,210,0,0  ; name|firmware 1|firmware 2|8 bytes device number
//   StatusWords=1,0,0,0,0
//   StatusValues=0x3130
//   FeatureFlags=0
//   RunLevel=3
//   Door=1,0,0,0,0,12,7       ; fa,open1,open2,extra,countstatus,boarding,alighting; repeatable
//   Image=flash.bin           ; raw image used when the state folder has none
//   Sensor=1000,1,4,7         ; devno,type,sizecode,address[,info,product,firmware]; repeatable;
//                             ; "none" for no sensors
//   StreamValues=8            ; installation mode: values per datagram,
//   StreamIntervalMs=40       ; the time between two of them,
//   StreamKeepAliveMs=3000    ; and how long a start lasts unless repeated
//   Link=VKX                  ; what the port listens on at start: VKX, IBIS (7E2), IBIS8N1, J1708
//   LinkBaud=38400            ; that link's baud rate (default 38400 VKX, 1200 IBIS, 9600 J1708)
//   IbisAddress=1             ; 1..63, default the Address
//   J1708Number=1             ; 1..3 (MID 197, 239, 240), default the Address when 1..3, else 1
//   J1708Protocol=U1          ; protocol text of the 'I' 2.0 answer: K_, U1..U4, X_ (any two characters)
//   Class=Q60                 ; class text of the 'I' 2.0 answer
//
// Ready-made scenarios for the test programs are in sim/scenarios/.

#include "SimAnalyzer.h"

#include <string>
#include <vector>

namespace sim {

struct Scenario {
    std::string portName;   // empty: the first free name from COM40 on
    bool echo = false;      // the line echoes every byte (a 2-wire bus)
    std::vector<AnalyzerSetting> analyzers;
};

// One analyzer at address 1 with the defaults of AnalyzerSetting.
Scenario DefaultScenario();
// False with a message naming the line for a file that cannot be read or a bad value.
bool LoadScenario(const std::string &fileName, Scenario &out, std::string &error);
bool ParseScenario(const std::string &text, const std::string &baseDir, Scenario &out, std::string &error);

} // namespace sim
