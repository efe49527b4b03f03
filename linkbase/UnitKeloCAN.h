#pragma once
// The sensors found on an analyzer's CAN bus: one assignment object per sensor
// (how it answered, its device number, the CAN address it is to get and the
// identity read from its memory), and the list that plans unique addresses.

#include "UnitNorvStrings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Result codes of the sensor assignment checks.
constexpr int SenCodeBadNodeIds = 1037;
constexpr int SenCodeBadList = 1038;
constexpr int SenCodeNoSensorReply = 1039;
constexpr int SenCodeNoObject = 1041;
constexpr int SenCodeBadSensorType = 1042;

// Address-assignment methods of TKeloSenQ60CanDevNoList::MakeAddressesUnique.
constexpr int AssignMinimumChange = 0;
constexpr int AssignAllLogical = 1;
constexpr int AssignAllPhysical = 2;

class TKeloSenQ60AssignObject {
public:
    uint32_t FoundId = 0;        // node id the sensor answered with
    uint32_t FirstId = 0;        // node id of its first answer (kept by the search layer)
    uint32_t OriginalId = 0;     // its device number
    uint32_t TargetAddress = 0;  // 0: addressed by its device number
    bool Updated = false;
    uint8_t InUse = 0;           // free for the owner's use (the assignment tool's mark)
    uint8_t SensorType = 0;
    uint16_t ElementSize = 0;
    std::string ElementInfo;     // memory bytes 2..5
    std::string Serial;          // memory bytes 14..29
    std::string Firmware;        // memory bytes 32..39
    std::string Firmware2;       // memory bytes 6..13

    // Sizes of the text fields in characters of the devices' 8-bit code page.
    static constexpr size_t ElementInfoSize = 4;
    static constexpr size_t SerialSize = 16;
    static constexpr size_t FirmwareSize = 8;

    bool HasCanAddress() const;
    bool HasCanDevNo() const;
    void MarkUpdated() { Updated = true; }
    void ClearIdentity();
    void SetSensorType(uint8_t Value);
    void SetElementSize(uint8_t Value);
    void SetElementInfoText(const std::string &Text);
    void SetSerialText(const std::string &Text);
    void SetFirmwareText(const std::string &Text);
    void SetFirmwareText2(const std::string &Text);
    void CopyFrom(const TKeloSenQ60AssignObject &Other) { *this = Other; }
    bool CheckNodeIds(int &Code) const;
    bool CheckSensorType(int &Code) const;
    bool Validate(int &Code) const;
    bool IsValid() const;
    std::string IdentityText() const;
};

// Null-safe forms of the two node tests (a missing object has neither).
bool HasCanAddress(const TKeloSenQ60AssignObject *Obj);
bool HasCanDevNo(const TKeloSenQ60AssignObject *Obj);

// Item text: the sensor's device-number text; item object: its assignment object.
// The list owns the objects added through AddSensor and frees them with itself
// or in ClearSensors. It is unsorted and accepts duplicate texts.
class TKeloSenQ60CanDevNoList : public TNorvStringList {
public:
    TKeloSenQ60CanDevNoList();

    // Adds Obj under Text and takes it over; the index, or -1 when the list refused it
    // (the object is then freed).
    int AddSensor(const std::string &Text, std::unique_ptr<TKeloSenQ60AssignObject> Obj);
    // The object of item i, null for an item without one.
    TKeloSenQ60AssignObject *Sensor(int i) const;
    void ClearSensors();

    int CountWithAddress(uint32_t Address) const;
    bool IsAddressDuplicated(uint32_t Address) const;
    uint32_t FirstFreeAddress() const;
    void MakeAddressesUnique(int Method);
    std::string AssignmentText() const;

private:
    std::vector<std::unique_ptr<TKeloSenQ60AssignObject>> owned_;
};
