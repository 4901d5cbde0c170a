#include "softtoken/core/Token.h"

#include <cstring>

#include "kavocsp11/module_ext.h"
#include "softtoken/core/Attributes.h"
#include "softtoken/crypto/Secrets.h"

namespace kst {

namespace {

const CK_ATTRIBUTE_TYPE kIndexed[] = {CKA_CLASS, CKA_ID, CKA_LABEL, CKA_VENDOR_CONTAINER};

bool IsIndexed(CK_ATTRIBUTE_TYPE t) {
    for (CK_ATTRIBUTE_TYPE i : kIndexed)
        if (i == t) return true;
    return false;
}

// FNV-1a over the type and the value.
uint64_t Key(CK_ATTRIBUTE_TYPE t, const Bytes &v) {
    uint64_t h = 14695981039346656037ull;
    auto mix = [&h](unsigned char b) {
        h ^= b;
        h *= 1099511628211ull;
    };
    for (size_t i = 0; i < sizeof t; ++i) mix(static_cast<unsigned char>(t >> (8 * i)));
    for (unsigned char b : v) mix(b);
    return h;
}

}  // namespace

std::string Token::SealLabel(CK_SLOT_ID slot) { return "object:" + std::to_string(slot); }

bool OpenObject(Object &o, const Bytes &tokenKey, CK_SLOT_ID slot) {
    bool ok = false;
    if (o.isPrivate) {
        Bytes plain;
        if (!Unseal(tokenKey, Token::SealLabel(slot), o.stored, plain)) return false;
        ok = DecodeAttrs(plain, o.attrs);
        Wipe(plain);
    } else {
        ok = DecodeAttrs(o.stored, o.attrs);
        if (ok) Bytes().swap(o.stored);
    }
    o.open = ok;
    return ok;
}

namespace {

bool SameBytes(const Bytes &a, const unsigned char *p, size_t n) {
    return a.size() == n && (n == 0 || std::memcmp(a.data(), p, n) == 0);
}

// Whether an object loaded before still holds the body the store now has.
bool SameBody(const Object &o, const unsigned char *body, size_t n) {
    if (o.isPrivate || !o.open) return SameBytes(o.stored, body, n);
    return SameBytes(EncodeAttrs(o.attrs), body, n);
}

}  // namespace

CK_RV Token::Usable() const {
    if (!row.present) return CKR_TOKEN_NOT_PRESENT;
    if (!row.settingsOk) return CKR_TOKEN_NOT_RECOGNIZED;
    if (objectsDamaged) return CKR_DEVICE_ERROR;
    return CKR_OK;
}

ObjectPtr Token::Get(CK_OBJECT_HANDLE h) const {
    auto it = m_objects.find(h);
    return it == m_objects.end() ? nullptr : it->second;
}

void Token::Index(const Object &o, bool add) {
    if (!o.open) return;
    for (const auto &a : o.attrs) {
        if (!IsIndexed(a.first)) continue;
        uint64_t k = Key(a.first, a.second);
        if (add) {
            // Handles mostly come in rising order: the hint makes that cheap.
            std::set<CK_OBJECT_HANDLE> &handles = m_index[k];
            handles.insert(handles.end(), o.handle);
        } else {
            auto it = m_index.find(k);
            if (it == m_index.end()) continue;
            it->second.erase(o.handle);
            if (it->second.empty()) m_index.erase(it);
        }
    }
}

void Token::Put(const ObjectPtr &o) {
    Remove(o->handle);
    if (o->isToken) m_used[o->isPrivate ? 1 : 0] += o->size;
    m_objects[o->handle] = o;
    Index(*o, true);
}

void Token::Remove(CK_OBJECT_HANDLE h) {
    auto it = m_objects.find(h);
    if (it == m_objects.end()) return;
    Index(*it->second, false);
    if (it->second->isToken) m_used[it->second->isPrivate ? 1 : 0] -= it->second->size;
    m_objects.erase(it);
}

CK_RV Token::LoadObjects(Store &store) {
    // First every row becomes an object, decoded straight from the
    // statement's buffer; the token changes only once all rows are read.
    std::vector<ObjectPtr> loaded;
    bool damaged = false;
    CK_RV rv = store.ForEachObject(row.id, [&](const ObjectRowView &r) {
        CK_OBJECT_HANDLE h = static_cast<CK_OBJECT_HANDLE>(r.id);
        auto prev = m_objects.find(h);
        if (prev != m_objects.end() && prev->second->isToken &&
            SameBody(*prev->second, r.body, r.bodyLen) && (prev->second->open || !UserIn())) {
            loaded.push_back(prev->second);
            return CKR_OK;
        }
        auto o = std::make_shared<Object>();
        o->handle = h;
        o->row = r.id;
        o->isToken = true;
        o->isPrivate = r.isPrivate;
        o->size = r.size;
        o->open = false;
        if (!r.isPrivate) {
            // A public object keeps its body only when it cannot be read.
            o->open = DecodeAttrs(r.body, r.bodyLen, o->attrs);
            if (!o->open) o->stored.assign(r.body, r.body + r.bodyLen);
        } else {
            o->stored.assign(r.body, r.body + r.bodyLen);
            if (UserIn()) OpenObject(*o, tokenKey, row.id);
        }
        if (!o->open && (!r.isPrivate || UserIn())) damaged = true;
        loaded.push_back(std::move(o));
        return CKR_OK;
    });
    if (rv != CKR_OK) return rv;
    for (auto it = m_objects.begin(); it != m_objects.end();) {
        if (it->second->isToken) {
            Index(*it->second, false);
            it = m_objects.erase(it);
        } else {
            ++it;
        }
    }
    objectsDamaged = damaged;
    m_usedValid = false;
    // Most objects add at least one value of their own to the index.
    m_index.reserve(m_index.size() + loaded.size());
    for (const ObjectPtr &o : loaded) {
        // Rows come in handle order.
        m_objects.insert_or_assign(m_objects.end(), o->handle, o);
        Index(*o, true);
    }
    loadedObjGen = row.objGen;
    return CKR_OK;
}

void Token::OpenPrivate(bool open) {
    for (auto &entry : m_objects) {
        Object &o = *entry.second;
        if (!o.isPrivate || !o.isToken) continue;
        if (open && !o.open) {
            auto copy = std::make_shared<Object>(o);
            if (!OpenObject(*copy, tokenKey, row.id)) {
                objectsDamaged = true;
                continue;
            }
            entry.second = copy;
            Index(*copy, true);
        } else if (!open && o.open) {
            Index(o, false);
            auto copy = std::make_shared<Object>();
            copy->handle = o.handle;
            copy->row = o.row;
            copy->isToken = true;
            copy->isPrivate = true;
            copy->size = o.size;
            copy->stored = o.stored;
            copy->open = false;
            entry.second = copy;
        }
    }
}

void Token::DropSessionObjects(CK_SESSION_HANDLE owner) {
    for (auto it = m_objects.begin(); it != m_objects.end();) {
        const Object &o = *it->second;
        if (!o.isToken && (owner == 0 || o.owner == owner)) {
            Index(o, false);
            it = m_objects.erase(it);
        } else {
            ++it;
        }
    }
}

void Token::DropAll() {
    m_objects.clear();
    m_index.clear();
    loadedObjGen = -1;
    m_usedValid = false;
}

void Token::Find(const AttrMap &tmpl, std::vector<CK_OBJECT_HANDLE> &out) const {
    out.clear();
    // Start from the smallest index set among the template's indexed
    // attributes; without one, look at every object.
    const std::set<CK_OBJECT_HANDLE> *best = nullptr;
    bool none = false;
    for (const auto &t : tmpl) {
        if (!IsIndexed(t.first)) continue;
        auto it = m_index.find(Key(t.first, t.second));
        if (it == m_index.end()) {
            none = true;
            break;
        }
        if (!best || it->second.size() < best->size()) best = &it->second;
    }
    if (none) return;
    auto matches = [&](const Object &o) {
        if (!Visible(o)) return false;
        for (const auto &t : tmpl) {
            // A hidden value matches nothing, so a search cannot test guesses.
            if (IsHidden(o.attrs, t.first)) return false;
            auto a = o.attrs.find(t.first);
            if (a == o.attrs.end() || a->second != t.second) return false;
        }
        return true;
    };
    // Newest first: handles only grow, so a name given to several objects
    // finds the latest one first.
    if (best) {
        for (auto h = best->rbegin(); h != best->rend(); ++h) {
            auto it = m_objects.find(*h);
            if (it != m_objects.end() && matches(*it->second)) out.push_back(*h);
        }
    } else {
        for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it)
            if (matches(*it->second)) out.push_back(it->first);
    }
}

CK_ULONG Token::Used(bool priv) const {
    if (!m_usedValid) {
        m_used[0] = m_used[1] = 0;
        for (const auto &entry : m_objects)
            if (entry.second->isToken)
                m_used[entry.second->isPrivate ? 1 : 0] += entry.second->size;
        m_usedValid = true;
    }
    return m_used[priv ? 1 : 0];
}

}  // namespace kst
