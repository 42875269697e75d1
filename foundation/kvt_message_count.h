// The number of messages of the system's catalogue (data/messages/kvt_messages.txt):
// the size of the generated tables, and the count the generator checks the source
// against, so the two cannot drift apart.
#ifndef KVT_FOUNDATION_KVT_MESSAGE_COUNT_H_
#define KVT_FOUNDATION_KVT_MESSAGE_COUNT_H_

inline constexpr int kKvtMessageCount = 127;

#endif  // KVT_FOUNDATION_KVT_MESSAGE_COUNT_H_
