// The scope of a request and of the files it edits: the system's, a group's, a user's
// or a terminal's settings. The pages take it from the request ("KVT_TAG_SCOPE" carries
// it as a word) and the file models build the files of a scope by it, so it lives
// below both.
#pragma once

// Scope of a request.
using TLMgrScope = unsigned char;
inline constexpr TLMgrScope kScopeNone = 0;
inline constexpr TLMgrScope kScopeSystem = 1;
inline constexpr TLMgrScope kScopeUser = 2;
inline constexpr TLMgrScope kScopeTerm = 4;
inline constexpr TLMgrScope kScopeGroup = 6;
inline constexpr TLMgrScope kScopeGeneral = 7;
// The hardware pages also take these codes, as a user and as a terminal.
inline constexpr TLMgrScope kScopeUserAlias = 3;
inline constexpr TLMgrScope kScopeTermAlias = 5;

// A user's or a terminal's scope, under either of its codes.
inline constexpr bool isUserScope(TLMgrScope s) { return s == kScopeUser || s == kScopeUserAlias; }
inline constexpr bool isTerminalScope(TLMgrScope s) { return s == kScopeTerm || s == kScopeTermAlias; }
