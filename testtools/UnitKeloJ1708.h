#pragma once
// What the analyzer and its door controllers say on the J1708 bus in J1587 form:
// the MIDs of the participants, the requests of the PC, the expected-answer
// templates, the counting-data groups, the tunnel that carries a VKX datagram in
// a proprietary J1587 message, and the receive step of the J1708 message layer.
// Builders return the message without its check byte (see AppendJ1708Checksum).

#include "UnitNorvJ1708.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Participants.
constexpr uint8_t J1708PcMid = 170;
constexpr uint8_t J1708AnalyzerMids[3] = {197, 239, 240};
constexpr uint8_t J1708DoorMids[8] = {192, 193, 194, 242, 243, 244, 245, 246};

// PIDs (page-2 PIDs as 256 + the byte after the escape 255).
constexpr uint8_t J1587PidRequest = 128;
constexpr uint8_t J1587PidDiagCode = 194;
constexpr uint8_t J1587PidDiagDataRequest = 195;
constexpr uint8_t J1587PidDiagData = 196;
constexpr uint8_t J1587PidSoftwareId = 234;
constexpr uint8_t J1587PidComponentId = 243;
constexpr uint8_t J1587PidProprietary = 254;
constexpr uint8_t J1587PidPage2 = 255;
constexpr uint16_t J1587PidColdRestart = 257;
constexpr uint16_t J1587PidWarmRestart = 258;
constexpr uint16_t J1587PidRestartResult = 259;
constexpr uint16_t J1587PidDoorStatus = 379;
constexpr uint16_t J1587PidCountingData = 447;
constexpr uint8_t J1587CountingGroupHead = 191;
constexpr uint8_t J1587TunnelMark = 'I';

// Protocol type of the analyzers: 0, 1..4, 9; this value while not determined.
constexpr uint8_t J1708ProtocolTypeUnknown = 255;

// A tunnelled datagram (type, version, payload) may hold 15 bytes: with the five
// bytes in front of it and the check byte the message stays within 21 bytes.
constexpr int J1587TunnelMaxDatagram = J1708MaxData - 5;

using TJ1708FaCounts = std::array<uint8_t, 3>;       // FA count of analyzers 1..3
using TJ1708DoorToAnalyzer = std::array<uint8_t, 8>; // analyzer number of doors 1..8

// ---- MID helpers: 0 for a MID or number outside the table ---------------------
uint8_t AnalyzerNumberOfMid(uint8_t Mid);
uint8_t AnalyzerMidOfNumber(uint8_t Number);
uint8_t DoorNumberOfMid(uint8_t Mid);
uint8_t DoorValueOfMid(uint8_t Mid, const std::array<uint8_t, 8> &Values);
// The MIDs accepted as first byte when listening; empty for an unknown type.
TJ1708ByteSet BuildListeningMidSet(uint8_t ProtocolType);

// ---- requests (Src = sending MID, Dest = MID addressed) -----------------------
std::string BuildDiagCodeRequest(uint8_t Src, uint8_t Dest);
std::string BuildDiagDataRequest(uint8_t Src, uint8_t Dest);
std::string BuildClearCountRequest(uint8_t Src, uint8_t Dest);
std::string BuildSoftwareIdRequest(uint8_t Src, uint8_t Dest);
std::string BuildComponentIdRequest(uint8_t Src, uint8_t Dest);
std::string BuildColdRestartRequest(uint8_t Src, uint8_t Dest);
std::string BuildWarmRestartRequest(uint8_t Src, uint8_t Dest);
// The PC speaks for the door controller.
std::string BuildDoorStatusMessage(uint8_t DoorMid, bool Open);
std::string BuildDoorStatusRequest(uint8_t Src, uint8_t Dest);
std::string BuildCountingDataRequest(uint8_t Src, uint8_t Dest);

// ---- answer templates ----------------------------------------------------------
void BuildComponentIdAnswerTemplate(uint8_t ProtocolType, TJ1708AnswerTemplate &Template);
void BuildSoftwareIdAnswerTemplate(uint8_t ProtocolType, TJ1708AnswerTemplate &Template);
void BuildDiagCodeAnswerTemplate(uint8_t ProtocolType, TJ1708AnswerTemplate &Template);
void BuildDiagDataAnswerTemplate(uint8_t ProtocolType, int SensorCount, TJ1708AnswerTemplate &Template);
void BuildClearCountAnswerTemplate(TJ1708AnswerTemplate &Template);
void BuildColdRestartAnswerTemplate(uint8_t ProtocolType, TJ1708AnswerTemplate &Template);
void BuildWarmRestartAnswerTemplate(uint8_t ProtocolType, TJ1708AnswerTemplate &Template);
void BuildDoorCommandAnswerTemplate(TJ1708AnswerTemplate &Template);
void BuildPidAnswerTemplate(uint8_t ProtocolType, TJ1708AnswerTemplate &Template);
// Two groups per function area with types 2 and 4 (Count FaCount x 6 + 2, more than
// 20 for over three areas, which no answer can meet), else one group.
void BuildCountingAnswerTemplate(uint8_t ProtocolType, int FaCount, TJ1708AnswerTemplate &Template);
void BuildTunnelAnswerTemplate(TJ1708AnswerTemplate &Template);

// ---- counting data -------------------------------------------------------------
// The FA count that sizes the counting answer of SenderMid; 2 when none is known.
uint8_t CountingGroupsOf(uint8_t SenderMid, const TJ1708DoorToAnalyzer &DoorToAnalyzer,
                         const TJ1708FaCounts &FaCounts);
// Group GroupIndex (from 0) of a counting answer (MID first, no check byte). False,
// with every output 0, when the group is missing or its index is out of range.
bool ParseCountingGroup(std::string_view Message, uint8_t AnalyzerMid, int GroupIndex, uint8_t &Value,
                        bool &IsOn, uint8_t &DoorNumber, uint8_t &FaNumber);

// ---- VKX tunnel -----------------------------------------------------------------
// 170, 254, analyzer MID, 'I', L, then Datagram (type, version, payload) of length L.
// AnalyzerNumber outside 1..3 addresses MID 197. A datagram longer than 15 bytes is
// cut to 15, and L says so, so the message never exceeds 20 bytes.
void BuildJ1587TunnelMessage(uint8_t AnalyzerNumber, std::string_view Datagram, std::string &Message);
// The 'B' 1.1 line-settings request (8N1, Baud, protocol "KELO") in the tunnel.
void BuildJ1708SwitchToVkxMessage(uint8_t AnalyzerNumber, int32_t Baud, std::string &Message);
// The name the serial access layer and the tools know it by.
inline void BuildJ1708VkxSwitchMessage(uint8_t AnalyzerNumber, int32_t Baud, std::string &Message)
{
    BuildJ1708SwitchToVkxMessage(AnalyzerNumber, Baud, Message);
}

// ---- receive step ----------------------------------------------------------------
// One received character into Msg: first the echo of the own message, then the
// answer against its template, which a listening record exchanges for the one of the
// PID once that is known. True when the message is complete; Overrun when it ended
// with code 4 or 5. FaCounts and DoorToAnalyzer only size counting answers.
bool ProcessJ1708RxChar(uint8_t Ch, bool LineError, uint8_t ProtocolType, bool &Overrun, TJ1708Message &Msg,
                        const TJ1708FaCounts &FaCounts, const TJ1708DoorToAnalyzer &DoorToAnalyzer);
