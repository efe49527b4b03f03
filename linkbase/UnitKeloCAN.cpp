/*
 * Keeps records of the sensors found on a CAN bus and plans a target address for them. Setters
 * trim, cut and scale what was read from a sensor, and Validate judges the record afterwards. A
 * list item carries a plain pointer to its record while owned_ holds the ownership.
 * MakeAddressesUnique writes TargetAddress, which the duplicate count and the free-address search
 * read back, so item order shapes the plan.
 */
#include "UnitKeloCAN.h"

#include "SysUtils.h"
#include "TextCodec.h"
#include "UnitNorvCAN.h"

namespace {

// Trimmed, then cut to Size characters of the 8-bit code page the sensors use.
std::string FieldText(const std::string &Text, size_t Size)
{
    // Converted before the cut so that one byte is one character and Size counts characters, not
    // UTF-8 bytes.
    std::string bytes = TextCodec::Utf8ToWin1252(Trim(Text));
    if (bytes.size() > Size)
        bytes.resize(Size);
    // The cut can expose a blank at the end: "ABC DEF" with Size 4 becomes "ABC ", and this second
    // Trim leaves "ABC".
    return TextCodec::Win1252ToUtf8(Trim(bytes));
}

} // namespace

bool TKeloSenQ60AssignObject::HasCanAddress() const
{
    return IsCanAddress(FoundId);
}

bool TKeloSenQ60AssignObject::HasCanDevNo() const
{
    return IsCanDevNo(FoundId);
}

bool HasCanAddress(const TKeloSenQ60AssignObject *Obj)
{
    return Obj && Obj->HasCanAddress();
}

bool HasCanDevNo(const TKeloSenQ60AssignObject *Obj)
{
    return Obj && Obj->HasCanDevNo();
}

void TKeloSenQ60AssignObject::ClearIdentity()
{
    // Node ids, TargetAddress and the Updated and InUse marks are left as they were.
    SensorType = 0;
    ElementSize = 0;
    ElementInfo.clear();
    Serial.clear();
    Firmware.clear();
    Firmware2.clear();
}

void TKeloSenQ60AssignObject::SetSensorType(uint8_t Value)
{
    SensorType = Value <= 2 ? Value : 0;
}

void TKeloSenQ60AssignObject::SetElementSize(uint8_t Value)
{
    // The raw byte counts units of 128: 4 gives 512, 16 gives 2048, and 255 still fits 16 bits.
    ElementSize = static_cast<uint16_t>(Value * 128);
}

void TKeloSenQ60AssignObject::SetElementInfoText(const std::string &Text)
{
    ElementInfo = FieldText(Text, ElementInfoSize);
}

void TKeloSenQ60AssignObject::SetSerialText(const std::string &Text)
{
    Serial = FieldText(Text, SerialSize);
}

void TKeloSenQ60AssignObject::SetFirmwareText(const std::string &Text)
{
    Firmware = FieldText(Text, FirmwareSize);
}

void TKeloSenQ60AssignObject::SetFirmwareText2(const std::string &Text)
{
    Firmware2 = FieldText(Text, FirmwareSize);
}

bool TKeloSenQ60AssignObject::CheckNodeIds(int &Code) const
{
    // Two cases pass: the sensor answered with its device number, so both ids are equal, or it
    // answered at a CAN address and OriginalId holds the device number.
    bool ok = (IsCanDevNo(FoundId) && OriginalId == FoundId) || (IsCanAddress(FoundId) && IsCanDevNo(OriginalId));
    Code = ok ? 0 : SenCodeBadNodeIds;
    return ok;
}

bool TKeloSenQ60AssignObject::CheckSensorType(int &Code) const
{
    bool ok = (SensorType == 1 && ElementSize == 512) || (SensorType == 2 && ElementSize == 2048);
    Code = ok ? 0 : SenCodeBadSensorType;
    return ok;
}

bool TKeloSenQ60AssignObject::Validate(int &Code) const
{
    if (!CheckNodeIds(Code))
        return false;
    // An updated record skips the type check; Code is already 0 from CheckNodeIds.
    if (Updated)
        return true;
    return CheckSensorType(Code);
}

bool TKeloSenQ60AssignObject::IsValid() const
{
    int code = 0;
    return Validate(code);
}

std::string TKeloSenQ60AssignObject::IdentityText() const
{
    return Serial + ", " + Firmware2;
}

// ---- list -------------------------------------------------------------------

TKeloSenQ60CanDevNoList::TKeloSenQ60CanDevNoList()
{
    SetDuplicates(dupAccept);
}

int TKeloSenQ60CanDevNoList::AddSensor(const std::string &Text, std::unique_ptr<TKeloSenQ60AssignObject> Obj)
{
    int i = -1;
    try {
        i = AddObject(Text, Obj.get());
    } catch (const EStringListError &) {
        return -1;
    }
    // Ownership moves after the list took the item; otherwise Obj still owns the record and frees
    // it on return.
    if (i >= 0)
        owned_.push_back(std::move(Obj));
    return i;
}

TKeloSenQ60AssignObject *TKeloSenQ60CanDevNoList::Sensor(int i) const
{
    if (i < 0 || i >= Count())
        return nullptr;
    return static_cast<TKeloSenQ60AssignObject *>(Objects(i));
}

void TKeloSenQ60CanDevNoList::ClearSensors()
{
    // Items go first, so that none points to a record already freed.
    Clear();
    owned_.clear();
}

int TKeloSenQ60CanDevNoList::CountWithAddress(uint32_t Address) const
{
    // Counted in full: a byte counter would wrap on a long list and hide a duplicate.
    int n = 0;
    for (int i = 0; i < Count(); ++i)
        if (auto *o = Sensor(i); o && o->TargetAddress == Address)
            ++n;
    return n;
}

bool TKeloSenQ60CanDevNoList::IsAddressDuplicated(uint32_t Address) const
{
    return CountWithAddress(Address) > 1;
}

uint32_t TKeloSenQ60CanDevNoList::FirstFreeAddress() const
{
    // An address is taken if a sensor that answered at a CAN address has it as target; 0 means
    // none is free.
    for (uint32_t a = 1; a <= CanMaxAddress; ++a) {
        bool taken = false;
        for (int i = 0; i < Count() && !taken; ++i)
            if (auto *o = Sensor(i); o && o->HasCanAddress() && o->TargetAddress == a)
                taken = true;
        if (!taken)
            return a;
    }
    return 0;
}

void TKeloSenQ60CanDevNoList::MakeAddressesUnique(int Method)
{
    for (int i = 0; i < Count(); ++i) {
        auto *o = Sensor(i);
        if (!o)
            continue;
        if (Method == AssignAllLogical)
            o->TargetAddress = static_cast<uint32_t>(i + 1);
        else if (Method == AssignAllPhysical)
            o->TargetAddress = 0;
        else
            o->TargetAddress = o->FoundId;
    }
    if (Method == AssignAllLogical || Method == AssignAllPhysical)
        return;
    // Needs the targets set above. With two sensors found at 5, the first sees a count of 2 and
    // moves to the lowest free address; the second then sees a count of 1 and keeps 5.
    for (int i = 0; i < Count(); ++i) {
        auto *o = Sensor(i);
        if (o && o->HasCanAddress() && IsAddressDuplicated(o->FoundId))
            o->TargetAddress = FirstFreeAddress();
    }
}

std::string TKeloSenQ60CanDevNoList::AssignmentText() const
{
    std::string text;
    for (int i = 0; i < Count(); ++i) {
        if (i > 0)
            text += "\r\n";
        text += Get(i);
        auto *o = Sensor(i);
        if (!o)
            continue;
        std::string found = CanNodeIdToHexText(o->FoundId);
        std::string target = CanNodeIdToHexText(o->TargetAddress != 0 ? o->TargetAddress : o->OriginalId);
        text += ": " + found;
        if (target != found)
            text += " -> " + target;
    }
    return text;
}
