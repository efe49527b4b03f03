/*
 * Turns unsigned result codes into text for messages, with no state beyond one constant table.
 * ErrorOccuredText formats the code through ErrorCodeToHex, looks its sentence up through
 * ErrorCodeMeaning and joins the two. IsErrorCode works apart from the table, by numeric range
 * alone, so the two can disagree: 1033 has a sentence but is no error code to IsErrorCode, while
 * 0x9001 is one and has no sentence.
 */
#include "UnitNorvError.h"

#include <cstdio>

bool IsErrorCode(uint32_t Code)
{
    // All bounds are inclusive. 0x10000 to 0x100FF lie between the ranges and give false, as does
    // 0x10300, although the table below has a text for it.
    return (Code >= 0x9000 && Code <= 0xFFFF) || (Code >= 0x10100 && Code <= 0x10103) || Code == 0x10401;
}

std::string ErrorCodeToHex(uint32_t Code)
{
    // The longest result, FFFFFFFF, needs nine bytes with its terminator, so the text is not cut.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(Code));
    return buf;
}

std::string ErrorCodeMeaning(uint32_t Code)
{
    // Codes are written in decimal or hexadecimal, but a user sees them in hexadecimal: the entry
    // 1033 is shown as 409 and 5512 as 1588.
    static const struct {
        uint32_t code;
        const char *text;
    } meanings[] = {
        {0x9400, "The request could not be written to the serial port."},
        {1033, "The analyzer did not acknowledge the request in time, or refused it."},
        {1034, "The analyzer did not answer in time."},
        {1036, "The request's data do not fit into one message."},
        {1040, "The line settings cannot be sent."},
        {1312, "The analyzer's configuration has not been read."},
        // The analyzer's service port and its installation mode.
        {0xFFFFFFFFu, "No analyzer was given."},
        {0x83, "Installation mode takes at most 88 elements."},
        {0x500, "The analyzer does not allow the baud rate that installation mode needs."},
        {0x502, "The analyzer runs below run level 4 after the switch."},
        {0x503, "The analyzer did not take run level 4 for its element table."},
        {0x504, "The analyzer's run level after the restore differs from the one it had."},
        {0x10102, "The port is not connected."},
        {0x10300, "A device object could not be created."},
        {0x10301, "The analyzer object could not be set up."},
        {0x10302, "All function-area slots are taken."},
        {0x10303, "No current analyzer: the port has no analyzer whose configuration, with a readable "
                  "signature date, was read."},
        {0x10305, "Restoring the analyzer or closing the port failed."},
        {0x10401, "The port cannot be opened."},
        {5512, "A line of the file is not an Intel HEX record (its length is wrong)."},
        {5513, "A line of the file does not begin with a colon."},
        {5514, "The file holds a record type other than data, end and address records."},
        {5515, "A record's byte count is not a hexadecimal number."},
        {5516, "A record's byte count does not fit its line."},
        {5517, "A record holds characters that are not hexadecimal digits."},
        {5518, "A record's checksum is wrong."},
        {5520, "The file cannot be opened or read."},
        {5530, "The file's end record carries data."},
        {5531, "A data record of the file carries no data."},
        {5532, "The file holds data beyond the highest address of the memory."},
        {5533, "The file holds data outside the address ranges that this kind of file may fill."},
        {5534, "The file ends without an end record."},
        {5535, "An address record of the file does not hold two bytes."},
    };
    // The first match wins, so a code entered twice would show its earlier text.
    for (const auto &m : meanings)
        if (m.code == Code)
            return m.text;
    // The empty result tells ErrorOccuredText to leave out Break as well.
    return std::string();
}

std::string ErrorOccuredText(uint32_t Code, const std::string &Break)
{
    const std::string meaning = ErrorCodeMeaning(Code);
    // 1034 gives "Error 40A occured.", then Break and the sentence; 0x9401 has no entry and ends
    // after "occured.".
    return "Error " + ErrorCodeToHex(Code) + " occured." + (meaning.empty() ? std::string() : Break + meaning);
}
