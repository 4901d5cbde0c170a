// A small writer of one JSON document: objects, arrays, strings, integers
// and booleans, with commas and escapes done once here. Strings are byte
// strings, written by one rule in every document of both tools: printable
// ASCII and whole UTF-8 sequences stay as they are, control characters and
// each byte that is no part of a valid UTF-8 sequence are written as
// \u00XX (the byte's value), so the document is always valid JSON
// whatever a label or name on the token holds.
#pragma once

#include <string>
#include <vector>

namespace kavotools {

class JsonWriter {
public:
    JsonWriter &BeginObject(const char *key = nullptr);
    JsonWriter &EndObject();
    JsonWriter &BeginArray(const char *key = nullptr);
    JsonWriter &EndArray();
    JsonWriter &String(const char *key, const std::string &value);
    JsonWriter &Number(const char *key, long long value);
    JsonWriter &Bool(const char *key, bool value);
    JsonWriter &Null(const char *key);

    // The document, with a line end.
    std::string Text() const { return m_text + "\n"; }

private:
    void Key(const char *key);
    void Quoted(const std::string &value);

    std::string m_text;
    std::vector<bool> m_first;  // per open container: no member written yet
};

}  // namespace kavotools
