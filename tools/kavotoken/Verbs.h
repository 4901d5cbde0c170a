// The commands of kavotoken, one group a file; VerbTable.cpp lists them.
#pragma once

#include "Cli.h"

namespace kavotoken {

// store_verbs.cpp
int CreateVerb(const Args &args, const Reporter &report);
int ShowVerb(const Args &args, const Reporter &report);
// slot_verbs.cpp
int AddSlotVerb(const Args &args, const Reporter &report);
int RemoveSlotVerb(const Args &args, const Reporter &report);
int InsertVerb(const Args &args, const Reporter &report);
int RemoveVerb(const Args &args, const Reporter &report);
// token_verbs.cpp
bool CheckSet(const Args &args, std::string &error);
int SetVerb(const Args &args, const Reporter &report);
bool CheckInit(const Args &args, std::string &error);
int InitVerb(const Args &args, const Reporter &report);

}  // namespace kavotoken
