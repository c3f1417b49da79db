#pragma once

// A JSON value built in code and written out as UTF-8 text, for the report of a command-line run.

#include <string>
#include <vector>

class Json {
  public:
    static Json Object();
    static Json Array();
    Json() = default;  // null
    Json(const std::wstring& text);
    Json(const wchar_t* text);
    Json(bool value);
    Json(int value);

    // Adds a member to an object, in order; returns the object.
    Json& Add(const std::wstring& name, Json value);
    // Appends an item to an array; returns the array.
    Json& Push(Json value);

    // The text, indented by two blanks per level, ending in a line feed at the top.
    std::string Dump() const;

  private:
    enum class Kind { Null, Text, Boolean, Number, Object, Array };
    void Write(std::string& out, int depth) const;

    Kind kind_ = Kind::Null;
    std::wstring text_;
    bool boolean_ = false;
    int number_ = 0;
    std::vector<std::wstring> names_;
    std::vector<Json> values_;
};
