// The run-time state of one slot and its token: the slot's row of the
// store, the objects with their search index, and the login state that all
// sessions of the process share.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "softtoken/core/Object.h"
#include "softtoken/store/Store.h"

namespace kst {

constexpr CK_USER_TYPE kNobody = CK_UNAVAILABLE_INFORMATION;

class Token {
public:
    SlotRow row;
    CK_USER_TYPE login = kNobody;
    Bytes tokenKey;  // held while the user or the SO is logged in
    bool objectsDamaged = false;
    int64_t loadedObjGen = -1;

    bool UserIn() const { return login == CKU_USER; }
    bool SoIn() const { return login == CKU_SO; }
    // Usable token: present, readable figures.
    CK_RV Usable() const;

    // Replaces the token objects with the store's, keeping session objects
    // and the parsed keys of unchanged objects.
    CK_RV LoadObjects(Store &store);
    // Decrypts (true) or forgets (false) the private objects' attributes.
    void OpenPrivate(bool open);
    void DropSessionObjects(CK_SESSION_HANDLE owner);  // 0: all of them
    void DropAll();

    ObjectPtr Get(CK_OBJECT_HANDLE h) const;
    // Visible: public objects always, private ones to a logged-in user.
    bool Visible(const Object &o) const { return o.open && (!o.isPrivate || UserIn()); }
    void Put(const ObjectPtr &o);  // adds or replaces
    void Remove(CK_OBJECT_HANDLE h);
    void Find(const AttrMap &tmpl, std::vector<CK_OBJECT_HANDLE> &out) const;
    CK_ULONG Used(bool priv) const;
    const std::map<CK_OBJECT_HANDLE, ObjectPtr> &Objects() const { return m_objects; }

    static std::string SealLabel(CK_SLOT_ID slot);

private:
    void Index(const Object &o, bool add);
    std::map<CK_OBJECT_HANDLE, ObjectPtr> m_objects;
    // A hash of (attribute type, value) -> handles, for the attributes
    // searches use. Objects sharing a hash but not the value are only
    // candidates: a search compares every attribute it names.
    std::unordered_map<uint64_t, std::set<CK_OBJECT_HANDLE>> m_index;
    // Memory totals, recounted after the token objects change.
    mutable bool m_usedValid = false;
    mutable CK_ULONG m_used[2] = {0, 0};
};

bool OpenObject(Object &o, const Bytes &tokenKey, CK_SLOT_ID slot);

}  // namespace kst
