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

namespace {

// The length of the valid UTF-8 sequence that starts at text[at] (2 to 4
// bytes, shortest form, no surrogate, at most U+10FFFF), or 0.
size_t Utf8Length(const std::string &text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    unsigned long code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

void JsonWriter::Quoted(const std::string &value) {
    m_text += '"';
    for (size_t i = 0; i < value.size();) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c == '"' || c == '\\') {
            m_text += '\\';
            m_text += static_cast<char>(c);
            ++i;
        } else if (c >= 0x20 && c < 0x7F) {
            m_text += static_cast<char>(c);
            ++i;
        } else if (const size_t length = c >= 0x80 ? Utf8Length(value, i) : 0) {
            m_text.append(value, i, length);
            i += length;
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04X", c);
            m_text += esc;
            ++i;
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
