// Every kavotoken command: its operands, options and help, in the order the
// help lists them. The help and the man page come from this table.
#include <cstddef>

#include "Verbs.h"

namespace kavotoken {

namespace {

// set takes any number of figures.
constexpr size_t kAnyNumber = static_cast<size_t>(-1);

}  // namespace

const std::vector<VerbDef> &VerbTable() {
    static const std::vector<VerbDef> table = {
        {"create", "", 0, 0, kOptEmpty, "new store (with slot 1 unless --empty)", nullptr, nullptr,
         CreateVerb, kStoreWide},
        {"show", "", 0, 0, kOptJson, "slots and tokens of the store (--json: one JSON document)",
         nullptr, nullptr, ShowVerb, kStoreWide},
        {"add-slot", "ID", 1, 1, kOptSlot, "add a slot", nullptr, nullptr, AddSlotVerb, kSlotFirst},
        {"remove-slot", "ID", 1, 1, 0, "remove a slot and its token", nullptr, nullptr,
         RemoveSlotVerb, kSlotFirst},
        {"set", "ID NAME=VALUE...", 2, kAnyNumber, 0,
         "token figures: label, serial, manufacturer, model, hardware, firmware (M.m),\n"
         "    public-memory, private-memory (bytes or 'unavailable'), retries (wrong PINs\n"
         "    before a PIN locks, 1 to 255), rsa-capacity (0 to 1000000), aux-record (16\n"
         "    hex digits), mechanisms (extra types, comma\n"
         "    separated), maker-cipher (yes/no). They apply at the applications' next\n"
         "    call, except the label of an initialised token: that one applies at its\n"
         "    next initialisation",
         nullptr, CheckSet, SetVerb, kSlotFirst},
        {"init", "ID LABEL", 2, 2, 0,
         "initialise the token; asks for the SO and the user PIN, each twice. From\n"
         "    standard input: four lines, SO PIN, SO PIN again, user PIN, user PIN again;\n"
         "    a repeat that differs, an empty PIN or a further line is refused. LABEL\n"
         "    (at most 32 bytes) becomes the token's configured label too, which kavokey\n"
         "    init-token (InitCard) keeps",
         nullptr, CheckInit, InitVerb, kSlotFirst},
        {"insert", "ID", 1, 1, 0, "put the token in (applications see it at their next call)",
         nullptr, nullptr, InsertVerb, kSlotFirst},
        {"remove", "ID", 1, 1, 0, "take the token out", nullptr, nullptr, RemoveVerb, kSlotFirst},
    };
    return table;
}

}  // namespace kavotoken
