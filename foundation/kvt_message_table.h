// The system's message catalogue as compiled-in tables, generated at build time from
// data/messages/kvt_messages.txt (which also yields the EN_US catalogue), so the three
// places that share a message's index cannot drift apart:
//   kvtMessageTable      the 107 VorMessageEntry records a program hands to
//                        vorLogInitialize (kvtcglb1 keeps an identical copy);
//   kvtMessageParmTable  the parameter descriptions (kvt_message_services.h).
// Row i has message number i; the id KVT7999 selects row 54, whose text has no id.
#ifndef KVT_FOUNDATION_KVT_MESSAGE_TABLE_H_
#define KVT_FOUNDATION_KVT_MESSAGE_TABLE_H_

#include "foundation/kvt_message_services.h"
#include "platform/vor_kvt.h"

extern VorMessageEntry kvtMessageTable[kKvtMessageCount];

#endif  // KVT_FOUNDATION_KVT_MESSAGE_TABLE_H_
