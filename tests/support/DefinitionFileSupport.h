#pragma once
// A definition file for tests: written in its coded form, as the maker ships it, so that
// a program reads it at once (a plain file newer than the coded one is coded first, with a
// message). Needs q60base.
#include "UnitNorvTextFileCoding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace q60test {

// Base: folder and base name without extension ("<data>/Q60Desk"); Text: the plain form.
inline void WriteDefinitionFile(const std::string &Base, const std::string &Text)
{
    const std::string plain = Base + ".plain-for-test";
    std::ofstream(plain, std::ios::binary) << Text;
    int code = -1;
    EXPECT_TRUE(EncodeTextFile(plain, Base + ".kuc", code)) << "coding " << Base << ": " << code;
    std::remove(plain.c_str());
}

} // namespace q60test
