#include "softtoken/core/ObjectWrite.h"

#include "softtoken/core/Attributes.h"
#include "softtoken/crypto/Secrets.h"

namespace kst {

namespace {

CK_RV Fits(const Token &t, bool isPrivate, CK_ULONG oldSize, CK_ULONG newSize) {
    CK_ULONG total = isPrivate ? t.row.token.totalPrivateMemory : t.row.token.totalPublicMemory;
    if (total == CK_UNAVAILABLE_INFORMATION) return CKR_OK;
    CK_ULONG used = t.Used(isPrivate) - oldSize;
    return newSize > total || used > total - newSize ? CKR_DEVICE_MEMORY : CKR_OK;
}

CK_RV Encode(const Token &t, const Object &o, Bytes &body) {
    Bytes plain = EncodeAttrs(o.attrs);
    if (!o.isPrivate) {
        body = std::move(plain);
        return CKR_OK;
    }
    bool ok = Seal(t.tokenKey, Token::SealLabel(t.row.id), plain, body);
    Wipe(plain);
    return ok ? CKR_OK : CKR_FUNCTION_FAILED;
}

}  // namespace

CK_RV CheckWriteAccess(const Session &s, const Token &t, bool isToken, bool isPrivate) {
    if (isToken && !s.Rw()) return CKR_SESSION_READ_ONLY;
    if (isPrivate && !t.UserIn()) return CKR_USER_NOT_LOGGED_IN;
    return CKR_OK;
}

CK_RV CheckTrustedFlag(const Token &t, const AttrMap &tmpl) {
    return GetBool(tmpl, CKA_TRUSTED, false) && !t.SoIn() ? CKR_ATTRIBUTE_READ_ONLY : CKR_OK;
}

CK_RV AddObject(Module &m, Token &t, const Session &s, AttrMap attrs, CK_OBJECT_HANDLE &out) {
    std::vector<AttrMap> one;
    one.push_back(std::move(attrs));
    std::vector<CK_OBJECT_HANDLE> handles;
    CK_RV rv = AddObjects(m, t, s, std::move(one), handles);
    if (rv == CKR_OK) out = handles[0];
    return rv;
}

CK_RV AddObjects(Module &m, Token &t, const Session &s, std::vector<AttrMap> all,
                 std::vector<CK_OBJECT_HANDLE> &out) {
    std::vector<ObjectPtr> objects;
    CK_ULONG need[2] = {0, 0};
    for (AttrMap &attrs : all) {
        auto o = std::make_shared<Object>();
        o->isToken = GetBool(attrs, CKA_TOKEN, false);
        o->isPrivate = GetBool(attrs, CKA_PRIVATE, false);
        CK_RV rv = CheckWriteAccess(s, t, o->isToken, o->isPrivate);
        if (rv != CKR_OK) return rv;
        o->attrs = std::move(attrs);
        o->size = ObjectSize(o->attrs);
        if (o->isToken) {
            need[o->isPrivate ? 1 : 0] += o->size;
            rv = Fits(t, o->isPrivate, 0, need[o->isPrivate ? 1 : 0]);
            if (rv != CKR_OK) return rv;
        }
        objects.push_back(o);
    }
    // Token objects are stored together in one transaction.
    Store &db = m.Db();
    std::vector<ObjectRow> rows(objects.size());
    bool anyToken = false;
    for (size_t i = 0; i < objects.size(); ++i) {
        if (!objects[i]->isToken) continue;
        anyToken = true;
        rows[i].slot = t.row.id;
        rows[i].isPrivate = objects[i]->isPrivate;
        rows[i].size = objects[i]->size;
        CK_RV rv = Encode(t, *objects[i], rows[i].body);
        if (rv != CKR_OK) return rv;
    }
    if (anyToken) {
        SqlTxn txn(db.Db());
        if (txn.Started() != SQLITE_OK) return Store::Rv(txn.Started());
        CK_RV rv = CKR_OK;
        for (size_t i = 0; i < objects.size() && rv == CKR_OK; ++i)
            if (objects[i]->isToken) rv = db.InsertObject(rows[i]);
        int64_t gen = 0;
        if (rv == CKR_OK) rv = db.BumpObjGen(t.row.id, gen);
        if (rv == CKR_OK) rv = Store::Rv(txn.Commit());
        if (rv != CKR_OK) return rv;
        m.NoteObjectChange(t, gen);
    }
    out.clear();
    for (size_t i = 0; i < objects.size(); ++i) {
        Object &o = *objects[i];
        if (o.isToken) {
            o.row = rows[i].id;
            o.handle = static_cast<CK_OBJECT_HANDLE>(rows[i].id);
            if (o.isPrivate) o.stored = std::move(rows[i].body);
        } else {
            o.handle = m.NextSessionObject();
            o.owner = s.handle;
        }
        t.Put(objects[i]);
        out.push_back(o.handle);
    }
    return CKR_OK;
}

CK_RV ReplaceObject(Module &m, Token &t, const Object &old, AttrMap attrs) {
    auto o = std::make_shared<Object>();
    o->handle = old.handle;
    o->row = old.row;
    o->owner = old.owner;
    o->isToken = old.isToken;
    o->isPrivate = old.isPrivate;
    o->attrs = std::move(attrs);
    o->size = ObjectSize(o->attrs);
    if (!o->isToken) {
        t.Put(o);
        return CKR_OK;
    }
    CK_RV rv = Fits(t, o->isPrivate, old.size, o->size);
    if (rv != CKR_OK) return rv;
    ObjectRow row;
    row.id = o->row;
    row.slot = t.row.id;
    row.isPrivate = o->isPrivate;
    row.size = o->size;
    rv = Encode(t, *o, row.body);
    if (rv != CKR_OK) return rv;
    Store &db = m.Db();
    SqlTxn txn(db.Db());
    if (txn.Started() != SQLITE_OK) return Store::Rv(txn.Started());
    int64_t gen = 0;
    rv = db.UpdateObject(row);
    if (rv == CKR_OK) rv = db.BumpObjGen(t.row.id, gen);
    if (rv == CKR_OK) rv = Store::Rv(txn.Commit());
    if (rv != CKR_OK) return rv;
    if (o->isPrivate) o->stored = std::move(row.body);
    m.NoteObjectChange(t, gen);
    t.Put(o);
    return CKR_OK;
}

CK_RV RemoveObject(Module &m, Token &t, const Object &o) {
    if (!o.isToken) {
        t.Remove(o.handle);
        return CKR_OK;
    }
    Store &db = m.Db();
    SqlTxn txn(db.Db());
    if (txn.Started() != SQLITE_OK) return Store::Rv(txn.Started());
    int64_t gen = 0;
    CK_RV rv = db.DeleteObject(o.row);
    if (rv == CKR_OK) rv = db.BumpObjGen(t.row.id, gen);
    if (rv == CKR_OK) rv = Store::Rv(txn.Commit());
    if (rv != CKR_OK) return rv;
    CK_OBJECT_HANDLE h = o.handle;
    m.NoteObjectChange(t, gen);
    t.Remove(h);
    return CKR_OK;
}

}  // namespace kst
