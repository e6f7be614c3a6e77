// The door's string: at most 255 bytes of code page 437, kept with its
// length. Every way of building one (from a literal, by concatenation, by
// appending a character) cuts it at 255, as a length-prefixed string does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr int PStringMax = 255;

struct PString {
  uint8_t length = 0;
  char chars[PStringMax] = {};
};

PString PS(std::string_view text);                 // cut at 255
PString operator+(const PString& a, const PString& b);
PString operator+(const PString& a, std::string_view b);
PString operator+(std::string_view a, const PString& b);
PString operator+(const PString& a, char ch);
bool operator==(const PString& a, const PString& b);
bool operator==(const PString& a, std::string_view b);
void Append(PString& s, char ch);                   // nothing when full
std::string_view View(const PString& s);
std::string Std(const PString& s);
uint8_t CharAt(const PString& s, int position);    // 1-based; 0 past the end
PString IntStr(long long value);                     // decimal, shortest form
char UpCase(char ch);                               // a-z only
