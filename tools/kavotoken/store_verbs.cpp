// kavotoken commands on the store as a whole: create and show.
#include <cstdio>
#include <string>
#include <vector>

#include "Verbs.h"
#include "softtoken/admin/StoreAdmin.h"
#include "softtoken/store/Store.h"
#include "softtoken/sys/SysFiles.h"
#include "tools/common/Json.h"

namespace kavotoken {

namespace {

// Store::Open's second argument: the store must exist already.
constexpr bool kExistingStore = false;

int ShowJson(const Args &args, const Reporter &report) {
    kst::Store store;
    CK_RV rv = store.Open(args.dir, kExistingStore);
    if (rv != CKR_OK) return report.Fail("opening the store", rv);
    std::vector<kst::SlotRow> rows;
    rv = store.LoadSlots(rows);
    if (rv != CKR_OK) return report.Fail("reading the slots", rv);
    kavotools::JsonWriter json;
    json.BeginObject().String("store", kst::sys::JoinPath(args.dir, kst::Store::FileName()));
    json.BeginArray("slots");
    for (const kst::SlotRow &r : rows) {
        std::vector<kst::ObjectRow> objects;
        store.LoadObjects(r.id, objects);
        long long priv = 0;
        for (const kst::ObjectRow &o : objects) priv += o.isPrivate ? 1 : 0;
        std::string label =
            r.initialized ? std::string(r.label.begin(), r.label.end()) : r.token.label;
        while (!label.empty() && label.back() == ' ') label.pop_back();
        char hardware[16];
        std::snprintf(hardware, sizeof hardware, "%u.%u", r.token.hardware.major,
                      r.token.hardware.minor);
        json.BeginObject()
            .Number("id", static_cast<long long>(r.id))
            .Bool("removable", r.removable)
            .Bool("present", r.present)
            .String("description", r.description)
            .BeginObject("token")
            .Bool("initialised", r.initialized)
            .String("label", label)
            .String("serial", kst::TokenSerial(r))
            .String("hardware", hardware)
            .Bool("user_pin_set", !r.userPin.empty())
            .Number("user_pin_failures", static_cast<long long>(r.userFail))
            .Bool("so_pin_set", !r.soPin.empty())
            .Number("so_pin_failures", static_cast<long long>(r.soFail))
            .Number("pin_retries", static_cast<long long>(r.token.pinRetries))
            .Number("objects", static_cast<long long>(objects.size()))
            .Number("private_objects", priv)
            .EndObject()
            .EndObject();
    }
    json.EndArray().EndObject();
    std::fputs(json.Text().c_str(), stdout);
    return kExitOk;
}

}  // namespace

int CreateVerb(const Args &args, const Reporter &report) {
    const bool withDefaultSlot = !args.empty;
    CK_RV rv = kst::StoreAdmin(args.dir).Create(withDefaultSlot);
    if (rv != CKR_OK) return report.Fail("creating the store in " + args.dir, rv);
    std::printf("store in %s\n", args.dir.c_str());
    return kExitOk;
}

int ShowVerb(const Args &args, const Reporter &report) {
    if (args.json) return ShowJson(args, report);
    std::string text;
    CK_RV rv = kst::StoreAdmin(args.dir).Describe(text);
    if (rv != CKR_OK) return report.Fail("reading the store in " + args.dir, rv);
    std::fputs(text.c_str(), stdout);
    return kExitOk;
}

}  // namespace kavotoken
