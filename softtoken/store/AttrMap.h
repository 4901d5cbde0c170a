// An object's attributes: each value by its type, kept in type order in one
// vector. An object has from a few to some twenty attributes and a store
// loads every object it holds: one block for all of them costs far less
// memory and far fewer allocations than a tree node per attribute, and a
// lookup is a binary search. Iteration is in type order, as the encoding
// of a row expects.
#pragma once

#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "softtoken/store/Sql.h"

namespace kst {

class AttrMap {
public:
    using value_type = std::pair<CK_ATTRIBUTE_TYPE, Bytes>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    iterator begin() { return m_items.begin(); }
    iterator end() { return m_items.end(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }
    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    void clear() { m_items.clear(); }
    void reserve(size_t n) { m_items.reserve(n); }

    iterator find(CK_ATTRIBUTE_TYPE t) {
        iterator it = LowerBound(t);
        return it != m_items.end() && it->first == t ? it : m_items.end();
    }
    const_iterator find(CK_ATTRIBUTE_TYPE t) const {
        const_iterator it = LowerBound(t);
        return it != m_items.end() && it->first == t ? it : m_items.end();
    }
    size_t count(CK_ATTRIBUTE_TYPE t) const { return find(t) == end() ? 0 : 1; }

    // The value of t, added empty when missing. Adding moves the others:
    // iterators and references taken before an addition are not kept.
    Bytes &operator[](CK_ATTRIBUTE_TYPE t) {
        if (m_items.empty() || m_items.back().first < t) {
            m_items.emplace_back(t, Bytes());
            return m_items.back().second;
        }
        iterator it = LowerBound(t);
        if (it == m_items.end() || it->first != t) it = m_items.emplace(it, t, Bytes());
        return it->second;
    }
    // Adds v unless its type is there already (then that one is kept).
    std::pair<iterator, bool> insert(value_type v) {
        iterator it = LowerBound(v.first);
        if (it != m_items.end() && it->first == v.first) return {it, false};
        return {m_items.insert(it, std::move(v)), true};
    }
    std::pair<iterator, bool> emplace(CK_ATTRIBUTE_TYPE t, Bytes v) {
        return insert(value_type(t, std::move(v)));
    }
    size_t erase(CK_ATTRIBUTE_TYPE t) {
        iterator it = find(t);
        if (it == m_items.end()) return 0;
        m_items.erase(it);
        return 1;
    }
    iterator erase(const_iterator it) { return m_items.erase(it); }

    bool operator==(const AttrMap &o) const { return m_items == o.m_items; }
    bool operator!=(const AttrMap &o) const { return !(*this == o); }

private:
    iterator LowerBound(CK_ATTRIBUTE_TYPE t) {
        return std::lower_bound(
            m_items.begin(), m_items.end(), t,
            [](const value_type &a, CK_ATTRIBUTE_TYPE b) { return a.first < b; });
    }
    const_iterator LowerBound(CK_ATTRIBUTE_TYPE t) const {
        return std::lower_bound(
            m_items.begin(), m_items.end(), t,
            [](const value_type &a, CK_ATTRIBUTE_TYPE b) { return a.first < b; });
    }

    std::vector<value_type> m_items;
};

}  // namespace kst
