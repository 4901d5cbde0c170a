#include "tools/common/Json.h"

#include <cstdio>

namespace kavotools {

void JsonWriter::Key(const char *key) {
    if (!m_first.empty()) {
        if (!m_first.back()) m_text += ",";
        m_first.back() = false;
    }
    if (key != nullptr) {
        Quoted(key);
        m_text += ":";
    }
}

void JsonWriter::Quoted(const std::string &value) {
    m_text += '"';
    for (unsigned char c : value) {
        if (c == '"' || c == '\\') {
            m_text += '\\';
            m_text += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            m_text += static_cast<char>(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04X", c);
            m_text += esc;
        }
    }
    m_text += '"';
}

JsonWriter &JsonWriter::BeginObject(const char *key) {
    Key(key);
    m_text += "{";
    m_first.push_back(true);
    return *this;
}

JsonWriter &JsonWriter::EndObject() {
    m_text += "}";
    m_first.pop_back();
    return *this;
}

JsonWriter &JsonWriter::BeginArray(const char *key) {
    Key(key);
    m_text += "[";
    m_first.push_back(true);
    return *this;
}

JsonWriter &JsonWriter::EndArray() {
    m_text += "]";
    m_first.pop_back();
    return *this;
}

JsonWriter &JsonWriter::String(const char *key, const std::string &value) {
    Key(key);
    Quoted(value);
    return *this;
}

JsonWriter &JsonWriter::Number(const char *key, long long value) {
    Key(key);
    m_text += std::to_string(value);
    return *this;
}

JsonWriter &JsonWriter::Bool(const char *key, bool value) {
    Key(key);
    m_text += value ? "true" : "false";
    return *this;
}

JsonWriter &JsonWriter::Null(const char *key) {
    Key(key);
    m_text += "null";
    return *this;
}

}  // namespace kavotools
