// The login service's message catalogue: 127 messages, each logged by its number.
//
// A message's number is its position in the table and also its event id, so the
// positions never move, not even for the messages no path logs any more. The table
// here holds each message's destinations, level, insert format and built-in text;
// the installation's event message file ("EventMessageFile") supplies the texts that
// administrators see. The built-in texts stand in when that file cannot be read.
#pragma once

#include <cstddef>

namespace tlld {

// Message numbers, named by their catalogue id.
enum TllMessage : int {
  TLL7001 = 0,
  TLL7002 = 1,
  TLL7003 = 2,
  TLL7004 = 3,
  TLL7005 = 4,
  TLL7006 = 5,
  TLL7007 = 6,
  TLL7008 = 7,
  TLL7009 = 8,
  TLL7010 = 9,
  TLL7011 = 10,
  TLL7012 = 11,
  TLL7013 = 12,
  TLL7014 = 13,
  TLL7015 = 14,
  TLL7016 = 15,
  TLL7017 = 16,
  TLL7018 = 17,
  TLL7019 = 18,
  TLL7020 = 19,
  TLL7021 = 20,
  TLL7022 = 21,
  TLL7023 = 22,
  TLL7024 = 23,
  TLL7025 = 24,
  TLL7026 = 25,
  TLL7027 = 26,
  TLL7028 = 27,
  TLL7029 = 28,
  TLL7030 = 29,
  TLL7031 = 30,
  TLL7032 = 31,
  TLL7033 = 32,
  TLL7034 = 33,
  TLL7035 = 34,
  TLL7036 = 35,
  TLL7037 = 36,
  TLL7038 = 37,
  TLL7039 = 38,
  TLL7040 = 39,
  TLL7041 = 40,
  TLL7042 = 41,
  TLL7043 = 42,
  TLL7044 = 43,
  TLL7045 = 44,
  TLL7046 = 45,
  TLL7047 = 46,
  TLL7048 = 47,
  TLL7049 = 48,
  TLL7050 = 49,
  TLL7051 = 50,
  TLL7052 = 51,
  TLL7053 = 52,
  TLL7054 = 53,
  TLL7055 = 54,
  TLL7100 = 55,
  TLL7101 = 56,
  TLL7102 = 57,
  TLL7103 = 58,
  TLL7104 = 59,
  TLL7105 = 60,
  TLL7106 = 61,
  TLL7107 = 62,
  TLL7108 = 63,
  TLL7109 = 64,
  TLL7110 = 65,
  TLL7111 = 66,
  TLL7112 = 67,
  TLL7113 = 68,
  TLL7114 = 69,
  TLL7115 = 70,
  TLL7116 = 71,
  TLL7117 = 72,
  TLL7118 = 73,
  TLL7119 = 74,
  TLL7120 = 75,
  TLL7121 = 76,
  TLL7122 = 77,
  TLL7123 = 78,
  TLL7124 = 79,
  TLL7125 = 80,
  TLL7126 = 81,
  TLL7127 = 82,
  TLL7128 = 83,
  TLL7129 = 84,
  TLL7130 = 85,
  TLL7131 = 86,
  TLL7132 = 87,
  TLL7133 = 88,
  TLL7134 = 89,
  TLL7135 = 90,
  TLL7136 = 91,
  TLL7137 = 92,
  TLL7138 = 93,
  TLL7139 = 94,
  TLL7140 = 95,
  TLL7141 = 96,
  TLL7142 = 97,
  TLL7143 = 98,
  TLL7144 = 99,
  TLL7145 = 100,
  TLL7146 = 101,
  TLL7147 = 102,
  TLL7148 = 103,
  TLL7149 = 104,
  TLL7150 = 105,
  TLL7151 = 106,
  TLL7152 = 107,
  TLL7153 = 108,
  TLL7154 = 109,
  TLL7155 = 110,
  TLL7156 = 111,
  TLL7157 = 112,
  TLL7158 = 113,
  TLL7159 = 114,
  TLL7160 = 115,
  TLL7161 = 116,
  TLL7162 = 117,
  TLL7163 = 118,
  TLL7164 = 119,
  TLL7165 = 120,
  TLL7166 = 121,
  TLL7167 = 122,
  TLL7168 = 123,
  TLL7169 = 124,
  TLL7170 = 125,
  TLL7171 = 126,
};

inline constexpr int kTllMessageCount = 127;

// Destinations of a message: 0x2 the event log, 0x4 the console.
inline constexpr unsigned kToEventLog = 0x2;
inline constexpr unsigned kToConsole = 0x4;
// The two levels the service logs at.
inline constexpr int kLevelError = 3;
inline constexpr int kLevelInfo = 6;

// One message as the service defines it. The log keeps its own writable copy of
// the table, since loading the event message file replaces the texts.
struct TllMessageDef {
  unsigned destinations;
  int level;
  int number;
  const char* insertFormat;  // one conversion per insert, joined by "%%%%"
  const char* id;            // "TLL7001" ...
  const char* builtinText;
};

// The whole table, in message-number order.
const TllMessageDef* tllMessageDefs();

}  // namespace tlld
