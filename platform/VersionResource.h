#pragma once
// The version resource of the running program: a table of key/value texts
// generated at build time for each program (cmake q60_add_version_resource)
// and linked into it. A program built without one has none.

#include <string>

// True when the running program carries a version table.
bool HasVersionResource();
// Queries a sub-block "StringFileInfo\<translation>\<key>". False when the
// program has no table, the translation differs or the key is missing.
bool QueryVersionValue(const std::string &SubBlock, std::string &Value);
