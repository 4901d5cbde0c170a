// kavokey verbs for the tokens present: "cards" counts them and names each
// by its position; "open" opens one as an application would and shows the
// card handle it gets.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Verb.h"
#include "VerbSupport.h"
#include "kavokey_mp.h"
#include "token/SlotEntry.h"

namespace {

using kavokey::Fail;

std::string CardLabel(CardHandle card) {
    char label[64] = {};
    unsigned int length = sizeof label - 1;
    if (GetKavoKeyParam(card, KAVO_PARAM_LABEL, label, &length, 0) != KEY_OK) return "?";
    return std::string(label, length < sizeof label ? length : sizeof label - 1);
}

// The handle is a copy of the library's slot entry; a diagnostic tool may
// look inside it.
void ShowCard(const char *prefix, CardHandle card) {
    const SlotEntry &entry = *reinterpret_cast<const SlotEntry *>(card);
    std::printf("%sslot %lu, slot session %lu, label \"%s\"\n", prefix,
                static_cast<unsigned long>(entry.slotId),
                static_cast<unsigned long>(entry.hSession), CardLabel(card).c_str());
}

int CardsVerb(const std::vector<std::string> &args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: kavokey cards\n");
        return 2;
    }
    unsigned int count = 0;
    int rc = GetCardCount(&count);
    if (rc == KEY_ERR_NO_KEY) {
        std::printf("no token present\n");
        return 0;
    }
    if (rc != KEY_OK) return Fail("GetCardCount", rc);
    std::printf("%u token%s\n", count, count == 1 ? "" : "s");
    for (unsigned int i = 0; i < count; ++i) {
        CardHandle card = nullptr;
        rc = OpenCardByIndex(&card, static_cast<int>(i));
        if (rc != KEY_OK) return Fail("OpenCardByIndex", rc);
        std::printf("  %u: ", i);
        ShowCard("", card);
        CloseCard(card);
        std::free(card);  // the handle is the caller's to free
    }
    return 0;
}

int OpenVerb(const std::vector<std::string> &args) {
    if (args.size() > 1) {
        std::fprintf(stderr, "usage: kavokey open [label]\n");
        return 2;
    }
    CardHandle card = nullptr;
    int rc = args.empty() ? OpenCard(&card) : OpenSpecCard(&card, args[0].c_str());
    std::printf("%s: 0x%08X (%s)\n", args.empty() ? "OpenCard" : "OpenSpecCard",
                static_cast<unsigned>(rc), GetLastErrorMsg());
    if (rc != KEY_OK) return 1;
    ShowCard("card: ", card);
    CloseCard(card);
    std::free(card);
    return 0;
}

}  // namespace

KAVOKEY_VERB("cards", "list the tokens present by position, slot and label", CardsVerb);
KAVOKEY_VERB("open", "[label]  open a token (the only one, the one chosen, or by label)", OpenVerb);
