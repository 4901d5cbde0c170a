// kavokey verbs for the tokens present: "cards" counts them and names each
// by its position; "open" opens one as an application would and shows the
// card handle it gets.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "VerbSupport.h"
#include "Verbs.h"
#include "kavokey_mp.h"
#include "token/SlotEntry.h"
#include "tools/common/Json.h"

namespace kavokey {

namespace {

// The handle is a copy of the library's slot entry; a diagnostic tool may
// look inside it.
const SlotEntry &Entry(CardHandle card) { return *reinterpret_cast<const SlotEntry *>(card); }

// Holds copies of what is printed, so nothing refers to a handle after it has been closed.
struct Card {
    unsigned long slot;
    std::string label;
};

}  // namespace

// Opens the tokens one at a time and prints only after the last one, so a token that fails to open
// ends the verb without a partial list.
int CardsVerb(const Args &args, const Reporter &report) {
    unsigned int count = 0;
    int rc = GetCardCount(&count);
    // Having no token is a valid answer here: the count becomes 0 and the verb succeeds.
    if (rc == KEY_ERR_NO_KEY) {
        count = 0;
    } else if (rc != KEY_OK) {
        return report.Fail("counting the tokens", rc);
    }
    std::vector<Card> cards;
    for (unsigned int i = 0; i < count; ++i) {
        OwnedCard owned;
        rc = OpenCardByIndex(&owned.handle, static_cast<int>(i));
        if (rc != KEY_OK) return report.Fail("opening token " + std::to_string(i), rc);
        // Both values are read through the handle, so this must come before CloseCard.
        cards.push_back(
            Card{static_cast<unsigned long>(Entry(owned.handle).slotId), CardLabel(owned.handle)});
        CloseCard(owned.handle);
    }
    if (args.json) {
        kavotools::JsonWriter json;
        // The count matches the array's length, because any token that could not be opened has
        // already ended the verb.
        json.BeginObject().Number("count", count).BeginArray("tokens");
        for (size_t i = 0; i < cards.size(); ++i) {
            json.BeginObject()
                .Number("index", static_cast<long long>(i))
                .Number("slot", static_cast<long long>(cards[i].slot))
                .String("label", cards[i].label)
                .EndObject();
        }
        json.EndArray().EndObject();
        std::fputs(json.Text().c_str(), stdout);
        return kExitOk;
    }
    if (count == 0) {
        std::printf("no token present\n");
        return kExitOk;
    }
    std::printf("%u token%s\n", count, count == 1 ? "" : "s");
    for (size_t i = 0; i < cards.size(); ++i)
        std::printf("  %zu: slot %lu, label \"%s\"\n", i, cards[i].slot, cards[i].label.c_str());
    return kExitOk;
}

int OpenVerb(const Args &args, const Reporter &report) {
    OwnedCard owned;
    if (!OpenCardOrReport(args, report, owned)) return kExitFailure;
    // This refers to the memory behind the handle and is not a copy, so the printing has to be
    // finished before the card is closed.
    const SlotEntry &entry = Entry(owned.handle);
    std::printf("card: slot %lu, slot session %lu, label \"%s\"\n",
                static_cast<unsigned long>(entry.slotId),
                static_cast<unsigned long>(entry.hSession), CardLabel(owned.handle).c_str());
    CloseCard(owned.handle);
    return kExitOk;
}

}  // namespace kavokey
