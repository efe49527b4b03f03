/*
 * Turns the text of a scenario file into a Scenario in one pass over its lines. LoadScenario reads
 * the file and hands its text and folder to ParseScenario, which remembers the current section and
 * sends a key to the port, the boot settings, the latest analyzer or, unchecked, to a section kept
 * for another reader. Small helpers trim, split and range-check the values. The first bad line
 * ends the pass with a message; the checks that need the whole file, such as the one for duplicate
 * addresses, come last.
 */
#include "SimScenario.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

// Strips the carriage return too, so files with CR LF line ends read the same. Text of blanks
// alone becomes empty.
std::string Trim(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return {};
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Accepts the whole text or nothing, and leaves v alone on failure. Base 0 lets strtoll take
// 0x4000 as hexadecimal, but also reads a leading zero as octal: 010 is 8.
bool Number(const std::string &text, long long lo, long long hi, long long &v)
{
    std::string t = Trim(text);
    if (t.empty())
        return false;
    char *end = nullptr;
    // strtoll reports overflow through errno and does not clear it on success, so an old error
    // would otherwise be taken for this one.
    errno = 0;
    long long n = std::strtoll(t.c_str(), &end, 0);
    if (errno || *end != '\0' || n < lo || n > hi)
        return false;
    v = n;
    return true;
}

// An empty part in the middle is kept, one at the end is not: "1,,2" gives three parts, "1,2,"
// gives two and empty text none.
std::vector<std::string> Split(const std::string &s, char sep)
{
    std::vector<std::string> parts;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep))
        parts.push_back(Trim(cur));
    return parts;
}

// Empty text is a valid empty list. On failure out may hold the values read so far, so callers
// copy it only after success.
bool Bytes(const std::string &text, size_t maxCount, std::vector<uint8_t> &out)
{
    out.clear();
    for (const auto &p : Split(text, ',')) {
        long long v;
        if (!Number(p, 0, 255, v))
            return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return out.size() <= maxCount;
}

} // namespace

// Needed because a parsed scenario starts without analyzers; this one gets its single entry here.
Scenario DefaultScenario()
{
    Scenario s;
    s.analyzers.push_back(AnalyzerSetting{});
    return s;
}

bool ParseScenario(const std::string &text, const std::string &baseDir, Scenario &out, std::string &error)
{
    // Nothing from an earlier load survives. After a failure out holds what was read up to the bad
    // line.
    out = Scenario{};
    std::istringstream in(text);
    std::string line, section;
    int lineNo = 0;
    // Both pointers lead into vectors that may move their elements when they grow, so they are set
    // again right after the push_back that adds a section.
    AnalyzerSetting *a = nullptr;
    ScenarioSection *other = nullptr;
    bool doorsGiven = false;
    bool sensorsGiven = false;
    while (std::getline(in, line)) {
        ++lineNo;
        // The comment is cut before anything else is looked at, so no value can contain a
        // semicolon.
        size_t semi = line.find(';');
        if (semi != std::string::npos)
            line.erase(semi);
        line = Trim(line);
        if (line.empty())
            continue;
        // Returns false so that a caller can report and leave in one statement.
        auto bad = [&](const std::string &why) {
            error = "line " + std::to_string(lineNo) + ": " + why;
            return false;
        };
        if (line.front() == '[') {
            if (line.back() != ']')
                return bad("unclosed section");
            section = Trim(line.substr(1, line.size() - 2));
            other = nullptr;
            // Matches the name's beginning alone, so CanBus and CanSensor both come here. Their
            // sections are stored with line numbers, which lets a later reader still name the line
            // of a bad key.
            if (section.rfind("Can", 0) == 0) {
                out.otherSections.push_back({section, lineNo, {}});
                other = &out.otherSections.back();
                continue;
            }
            if (section == "Analyzer") {
                out.analyzers.push_back(AnalyzerSetting{});
                a = &out.analyzers.back();
                // The next analyzer's first Door or Sensor line has to replace the defaults again,
                // not add to them.
                doorsGiven = false;
                sensorsGiven = false;
            } else if (section == "Boot") {
                out.boot.enabled = true;
            } else if (section != "Port") {
                return bad("unknown section " + section);
            }
            continue;
        }
        // Splits at the first equals sign; further ones belong to the value.
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            return bad("expected key=value");
        std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        if (other) {
            other->keys.push_back({key, value, lineNo});
            continue;
        }
        long long n = 0;
        std::vector<uint8_t> bytes;
        if (section == "Port") {
            if (key == "Echo") {
                if (!Number(value, 0, 1, n))
                    return bad("echo is 0 or 1");
                out.echo = n != 0;
                continue;
            }
            // For COM40 the number checked is the 40 after the prefix; the name itself is stored
            // as written.
            if (key != "Name" || value.rfind("COM", 0) != 0 || !Number(value.substr(3), 1, 255, n))
                return bad("expected Name=COMn");
            out.portName = value;
            continue;
        }
        if (section == "Boot") {
            // The boot reader knows its own keys and ranges; its message gets the line number
            // here.
            std::string why;
            if (!ParseBootKey(key, value, out.boot, why))
                return bad(why);
            continue;
        }
        // Port, Boot and Can keys have been dealt with above, so a null pointer here means that no
        // section header has come yet.
        if (!a)
            return bad("key outside a section");
        if (key == "Address") {
            if (!Number(value, 1, 239, n))
                return bad("address must be 1..239");
            a->address = static_cast<uint8_t>(n);
        } else if (key == "Name") {
            a->name = value;
        } else if (key == "Year") {
            if (!Number(value, 0, 255, n))
                return bad("bad year");
            a->year = static_cast<uint8_t>(n);
        } else if (key == "Serial") {
            if (!Number(value, 0, 65535, n))
                return bad("bad serial");
            a->serial = static_cast<uint16_t>(n);
        } else if (key == "Number") {
            if (!Number(value, 0, 0xFFFFFFFFll, n))
                return bad("bad number");
            a->number = static_cast<uint32_t>(n);
        } else if (key == "Pairs") {
            // A second Pairs line replaces the first. 1:65,2:66 becomes the two entries (1, 65)
            // and (2, 66).
            a->pairs.clear();
            for (const auto &p : Split(value, ',')) {
                auto ab = Split(p, ':');
                long long x, y;
                if (ab.size() != 2 || !Number(ab[0], 0, 255, x) || !Number(ab[1], 0, 255, y))
                    return bad("pairs are first:second,...");
                a->pairs.emplace_back(static_cast<uint8_t>(x), static_cast<uint8_t>(y));
            }
            if (a->pairs.size() > 16)
                return bad("at most 16 pairs");
        } else if (key == "Flags17") {
            if (!Bytes(value, 11, bytes))
                return bad("at most 11 flags");
            a->flags17 = bytes;
        } else if (key.rfind("Product", 0) == 0) {
            if (!Number(key.substr(7), 1, 16, n))
                return bad("products are Product1..Product16");
            auto f = Split(value, '|');
            // Bytes caps the list at 8 and the size test rules out fewer, so the copy into
            // deviceNumber below gets exactly 8 bytes.
            if (f.size() != 4 || !Bytes(f[3], 8, bytes) || bytes.size() != 8)
                return bad("product is name|firmware1|firmware2|8 bytes");
            // Products may come in any order: Product3 alone makes the list three long, with the
            // first two left at their defaults.
            if (a->products.size() < static_cast<size_t>(n))
                a->products.resize(static_cast<size_t>(n));
            ProductInfo &pi = a->products[static_cast<size_t>(n) - 1];
            pi.name = f[0];
            pi.firmware1 = f[1];
            pi.firmware2 = f[2];
            std::copy(bytes.begin(), bytes.end(), pi.deviceNumber.begin());
        } else if (key == "StatusWords" || key == "StatusValues") {
            // Both keys share the parsing and differ in the count: StatusWords fills five fixed
            // places and so needs exactly five, StatusValues takes up to 16.
            std::vector<uint16_t> words;
            for (const auto &p : Split(value, ',')) {
                if (!Number(p, 0, 65535, n))
                    return bad("bad status word");
                words.push_back(static_cast<uint16_t>(n));
            }
            if (key == "StatusWords") {
                if (words.size() != 5)
                    return bad("five status words");
                std::copy(words.begin(), words.end(), a->statusWords.begin());
            } else {
                if (words.size() > 16)
                    return bad("at most 16 status values");
                a->statusValues = words;
            }
        } else if (key == "FeatureFlags") {
            if (!Number(value, 0, 0xFFFFFFFFll, n))
                return bad("bad flags");
            a->featureFlags = static_cast<uint32_t>(n);
        } else if (key == "RunLevel") {
            if (!Number(value, 0, 7, n))
                return bad("run level 0..7");
            a->runLevel = static_cast<uint8_t>(n);
        } else if (key == "Door") {
            auto f = Split(value, ',');
            long long v[7];
            // The upper limits match the fields in order and fit the types they are cast to below,
            // so no value is cut off.
            const long long hi[7] = {255, 100, 100, 1, 255, 65535, 65535};
            if (f.size() != 7)
                return bad("door is fa,open1,open2,extra,status,boarding,alighting");
            for (int i = 0; i < 7; ++i)
                if (!Number(f[static_cast<size_t>(i)], 0, hi[i], v[i]))
                    return bad("door value out of range");
            // The first Door line of a section drops the doors the analyzer started with; later
            // ones add to the list.
            if (!doorsGiven)
                a->doors.clear();
            doorsGiven = true;
            if (a->doors.size() >= 16)
                return bad("at most 16 doors");
            a->doors.push_back({static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]),
                                static_cast<uint8_t>(v[3]), static_cast<uint8_t>(v[4]), static_cast<uint16_t>(v[5]),
                                static_cast<uint16_t>(v[6])});
        } else if (key == "Sensor") {
            if (!sensorsGiven)
                a->sensors.clear();
            sensorsGiven = true;
            // The list has just been emptied if this is the section's first Sensor line. A later
            // none removes nothing, and sensors named after it are still added.
            if (value == "none")
                continue;
            auto f = Split(value, ',');
            long long devNo, type, size, address;
            // Device numbers start at 32 because a sensor answers under its stored address when
            // that is 1..31, and under its device number otherwise. The top, 0x3FFFF, is 18 bits,
            // as many as DevNoText prints.
            if (f.size() < 4 || f.size() > 7 || !Number(f[0], 32, 0x3FFFF, devNo) || !Number(f[1], 0, 2, type) ||
                !Number(f[2], 1, 16, size) || !Number(f[3], 0, 31, address))
                return bad("sensor is devno,type,sizecode 1..16,address 0..31[,info,product,firmware]");
            if (a->sensors.size() >= 64)
                return bad("at most 64 sensors");
            SensorSetting ss;
            ss.devNo = static_cast<uint32_t>(devNo);
            ss.type = static_cast<uint8_t>(type);
            ss.sizeCode = static_cast<uint8_t>(size);
            ss.address = static_cast<uint8_t>(address);
            // The three texts are optional from the right: to give a firmware, the info and
            // product before it must be present, though they may be empty.
            if (f.size() > 4)
                ss.elementInfo = f[4];
            if (f.size() > 5)
                ss.product = f[5];
            if (f.size() > 6)
                ss.firmware = f[6];
            a->sensors.push_back(ss);
        } else if (key == "BusProducts") {
            if (!Number(value, 0, 1, n))
                return bad("0 or 1");
            a->productsFromBus = n == 1;
        } else if (key == "AnyAddress") {
            if (!Number(value, 0, 1, n))
                return bad("0 or 1");
            a->anyAddress = n == 1;
        } else if (key == "Resting") {
            if (!Number(value, 0, 1, n))
                return bad("0 or 1");
            a->restingFromStart = n == 1;
        } else if (key == "RestartRunLevel") {
            if (!Number(value, 0, 7, n))
                return bad("run level 0..7");
            a->restartRunLevel = static_cast<uint8_t>(n);
        } else if (key == "StreamValues") {
            if (!Number(value, 1, 170, n))
                return bad("stream values 1..170");
            a->streamValues = static_cast<uint8_t>(n);
        } else if (key == "StreamIntervalMs" || key == "StreamKeepAliveMs") {
            if (!Number(value, 5, 600000, n))
                return bad("milliseconds 5..600000");
            (key == "StreamIntervalMs" ? a->streamIntervalMs : a->streamKeepAliveMs) = static_cast<int>(n);
        } else if (key == "Link") {
            if (!ParseLinkName(value, a->link))
                return bad("link is VKX, IBIS, IBIS8N1 or J1708");
        } else if (key == "LinkBaud") {
            if (!Number(value, 50, 4000000, n))
                return bad("baud rate 50..4000000");
            a->linkBaud = static_cast<uint32_t>(n);
        } else if (key == "IbisAddress") {
            if (!Number(value, 1, 63, n))
                return bad("IBIS address 1..63");
            a->ibisAddress = static_cast<uint8_t>(n);
        } else if (key == "J1708Number") {
            if (!Number(value, 1, 3, n))
                return bad("J1708 analyzer number 1..3");
            a->j1708Number = static_cast<uint8_t>(n);
        } else if (key == "J1708Protocol") {
            if (value.size() != 2)
                return bad("J1708 protocol text of two characters (K_, U1..U4, X_)");
            a->j1708Protocol = value;
        } else if (key == "Class") {
            if (value.size() > 3)
                return bad("class text of at most 3 characters");
            a->className = value;
        } else if (key == "ConfigBlock") {
            a->configBlock = value;   // checked when the simulator writes it (SimConfigBlock.h)
        } else if (key == "Image") {
            // A relative name counts from the scenario file's folder, not from the working
            // directory: flash.bin beside demo/a.ini becomes demo/flash.bin. An empty value stays
            // empty.
            a->imageFile = (!value.empty() && value.front() != '/') ? baseDir + "/" + value : value;
        } else {
            return bad("unknown key " + key);
        }
    }
    if (out.analyzers.empty()) {
        error = "no [Analyzer] section";
        return false;
    }
    // Compared after the last line, since Address may stand anywhere in its section or be left
    // out. Two sections that both leave it out share the default and are refused here.
    for (size_t i = 0; i < out.analyzers.size(); ++i)
        for (size_t j = i + 1; j < out.analyzers.size(); ++j)
            if (out.analyzers[i].address == out.analyzers[j].address) {
                error = "two analyzers at address " + std::to_string(out.analyzers[i].address);
                return false;
            }
    return true;
}

bool LoadScenario(const std::string &fileName, Scenario &out, std::string &error)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        error = "cannot read " + fileName;
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    // The folder for relative image names. A bare file name gives "."; for /a.ini it is empty, and
    // the slash added later makes /flash.bin of it.
    size_t slash = fileName.rfind('/');
    std::string base = slash == std::string::npos ? "." : fileName.substr(0, slash);
    if (!ParseScenario(ss.str(), base, out, error)) {
        error = fileName + ": " + error;
        return false;
    }
    return true;
}

} // namespace sim
