// kavotoken commands on the slots: adding and removing them, and plugging
// their tokens in and out while applications run.
#include <cstdio>
#include <string>

#include "Verbs.h"
#include "platform/SlotMessage.h"
#include "softtoken/admin/StoreAdmin.h"

namespace kavotoken {

namespace {

// StoreAdmin::SetPresent's second argument.
constexpr bool kTokenIn = true;
constexpr bool kTokenOut = false;

std::string SlotName(const Args &args) { return "slot " + args.operands[0]; }

// The set of tokens changed: running applications' token dialogs refill.
// Says what changed, then tells the applications that the slots or tokens
// changed.
int SlotSetChanged(const std::string &what) {
    std::printf("%s\n", what.c_str());
    platform::SendSlotMessage();
    return kExitOk;
}

}  // namespace

int AddSlotVerb(const Args &args, const Reporter &report) {
    kst::SlotSettings settings;
    settings.id = args.slot;
    settings.removable = !args.fixed;
    settings.present = !args.absent;
    if (args.hasDescription) settings.description = args.description;
    CK_RV rv = kst::StoreAdmin(args.dir).AddSlot(settings);
    if (rv != CKR_OK) return report.Fail("adding " + SlotName(args), rv);
    return SlotSetChanged(SlotName(args) + " added" +
                          (settings.present ? ", with a token" : ", without a token"));
}

int RemoveSlotVerb(const Args &args, const Reporter &report) {
    CK_RV rv = kst::StoreAdmin(args.dir).RemoveSlot(args.slot);
    if (rv != CKR_OK) return report.Fail("removing " + SlotName(args), rv);
    return SlotSetChanged(SlotName(args) + " removed");
}

int InsertVerb(const Args &args, const Reporter &report) {
    CK_RV rv = kst::StoreAdmin(args.dir).SetPresent(args.slot, kTokenIn);
    if (rv != CKR_OK) return report.Fail("inserting the token of " + SlotName(args), rv);
    return SlotSetChanged(SlotName(args) + ": token inserted");
}

int RemoveVerb(const Args &args, const Reporter &report) {
    CK_RV rv = kst::StoreAdmin(args.dir).SetPresent(args.slot, kTokenOut);
    if (rv != CKR_OK) return report.Fail("removing the token of " + SlotName(args), rv);
    return SlotSetChanged(SlotName(args) + ": token taken out");
}

}  // namespace kavotoken
